#pragma once

#include "discovery/address.h"
#include "protocol/json.h"

#include <QMainWindow>
#include <QPixmap>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QMouseEvent;
class QPushButton;
class QScrollBar;
class QTreeWidget;
class SearchDevice;

namespace discovery {
class AdapterLock;
}
namespace form {
class Fields;
}

// The one main window. It owns every piece of application state; its operations are defined
// in the folder of the feature they belong to (discovery/, devicelist/, form/, actions/).
class window : public QMainWindow {
    Q_OBJECT

  public:
    explicit window(QWidget* parent = nullptr);
    ~window() override;

    // ---- state -------------------------------------------------------------------------------
    std::unique_ptr<discovery::AdapterLock> adapterLock; // held while netObj is bound
    std::unique_ptr<SearchDevice> netObj;                // current discovery endpoint, or none
    std::vector<std::string> netCards;                   // adapter list shown in netLocalHost
    std::map<std::string, protocol::Json> devs;          // DevID -> latest record, plus "addr"
    std::uint16_t netLocalPort = 0;
    std::uint16_t netRemotePort = 0;
    QPixmap logo;

    // ---- app/ --------------------------------------------------------------------------------
    static QString resource_path(const QString& relative_path);
    void open_website(QMouseEvent* event);
    // Sets the window icon from the built-in icon data, without writing any file.
    void setIconFromMemory();

    // ---- discovery/ (adapter choice) -----------------------------------------------------------
    void netCardGet();
    void netLocalHostChange(int index);
    void bindSelectedAdapter();
    // "请选择网卡": asks the user for an adapter on the devices' network.
    void showAdapterBox();

    // ---- devicelist/ ---------------------------------------------------------------------------
    void netDeviceFind();
    void devAdd(const std::string& devjson, const Address& addr);
    void devListUIAdd(const std::string& devjson, const Address& addr);
    void twDevListClick(QMouseEvent* event);

    // ---- form/ ---------------------------------------------------------------------------------
    form::Fields& fields() { return *formFields; }
    void devWorkModeChange(int index = -1);
    void devRegPkgModeChange(int index = -1);
    void checkDevDhcpEnableChanged();
    void checkDevWiFiEnableChanged();
    void checkDevModemEnableChanged();
    void checkDevNetHeartBitEnableChanged();
    void checkDevSerialHeartBitEnableChanged();
    void checkDevGroupEnableChanged();
    void enableStateRefresh();
    void devUpdateParama(const protocol::Json& record);
    std::string devGetParama();
    bool regpkgishex();
    bool netheartbitishex();
    bool serialheartbitishex();

    // ---- actions/ ------------------------------------------------------------------------------
    void btWriteConfig();
    void btRestart();
    void btFactoryReset();
    void btUpgrade();

    // ---- widgets -------------------------------------------------------------------------------
    QGroupBox* leftFrame = nullptr;
    QGroupBox* rightFrame = nullptr;
    QGroupBox* right1Frame = nullptr;
    QGroupBox* frameHeader = nullptr;
    QWidget* frameDevList = nullptr;
    QLabel* imgLabel = nullptr;
    QGroupBox* netCfgColum = nullptr;
    QWidget* netCfgLine1 = nullptr;
    QWidget* netCfgLine2 = nullptr;
    QLabel* netLableLocalHost = nullptr;
    QComboBox* netLocalHost = nullptr;
    QPushButton* netConButton = nullptr;
    QTreeWidget* twDevList = nullptr;
    QScrollBar* vsbDevList = nullptr;

  private:
    void buildHeader();
    void buildDevList(); // devicelist/
    bool isDevListHeading(QObject* object) const;
    void devListReleased();      // a left-button release in the list: fills the form
    void buildSettingsColumns(); // form/
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Closing takes focus from the form; that must not run a field check (or open its box)
    // on a window that is going away.
    void stopFieldChecks();

    std::unique_ptr<form::Fields> formFields;
};
