#pragma once

#include <QMainWindow>
#include <QPixmap>

#include <memory>

class ContentScrollArea;
class QComboBox;
class QGroupBox;
class QLabel;
class QMouseEvent;
class QPushButton;

namespace actions {
class DeviceActions;
struct Outcome;
} // namespace actions
namespace devicelist {
class DeviceList;
class DeviceListView;
class DeviceRegistry;
} // namespace devicelist
namespace discovery {
class AdapterSelector;
class Endpoint;
} // namespace discovery
namespace form {
class Form;
}

// The main window: the three columns and the header, and the parts that own the tool's state
// (adapter and endpoint, device list, form, actions), wired together.
class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    static QString resourcePath(const QString& relativePath);
    // Sets the window icon from the built-in icon data, without writing any file.
    void setIconFromMemory();
    // The size to open at: the natural size of the contents, as far as the screen allows.
    QSize openingSize();

    // The parts, for tools and tests.
    discovery::AdapterSelector& adapters() { return *netAdapters; }
    discovery::Endpoint* endpoint() const;
    devicelist::DeviceList& devices() { return *deviceList; }
    devicelist::DeviceRegistry& registry();
    form::Form& form() { return *settings; }

  private:
    // ---- widgets: found by tests and tools through their objectNames ---------------------------
    QGroupBox* leftFrame = nullptr;
    QGroupBox* rightFrame = nullptr;
    QGroupBox* right1Frame = nullptr;
    // The two settings columns scroll together when the window is smaller than they are.
    ContentScrollArea* settingsScroll = nullptr;
    QWidget* settingsColumns = nullptr;
    QGroupBox* frameHeader = nullptr;
    QWidget* frameDevList = nullptr;
    QLabel* imgLabel = nullptr;
    QGroupBox* netCfgColum = nullptr;
    QWidget* netCfgLine1 = nullptr;
    QWidget* netCfgLine2 = nullptr;
    QLabel* netLableLocalHost = nullptr;
    QComboBox* netLocalHost = nullptr;
    QPushButton* netConButton = nullptr;
    devicelist::DeviceListView* twDevList = nullptr;
    QPixmap logo;
    // Status bar: what the last action or key press came to; the search or the device count;
    // the adapter the endpoint is bound to.
    QLabel* statusMessage = nullptr;
    QLabel* statusDevices = nullptr;
    QLabel* statusAdapter = nullptr;

    // A click on the logo opens the maker's website.
    void openWebsite(QMouseEvent* event);
    void buildHeader();
    void buildStatusBar();
    void showMessage(const QString& text);
    // What an action came to: its box, if it calls for one, then its line in the status bar.
    void showOutcome(const actions::Outcome& outcome);
    // "请选择网卡": asks the user for an adapter on the devices' network.
    void showAdapterBox();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    discovery::AdapterSelector* netAdapters = nullptr;
    devicelist::DeviceList* deviceList = nullptr;
    form::Form* settings = nullptr;
    std::unique_ptr<actions::DeviceActions> deviceActions;
};
