#pragma once

#include "config/deviceconfig.h"
#include "form/fields.h"
#include "protocol/json.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <string>

class QWidget;

namespace form {

// The configuration form binds the two settings columns with the button row to a device
// configuration (config::DeviceConfig), as a QDataWidgetMapper binds widgets to a model: it
// builds the widgets from the field catalogue, reads the user's edits into the configuration
// before each operation, writes the values and enabled keys back into the widgets after it, and
// turns the operations' results into message boxes and diagnostic lines. The four action buttons
// are its signals; it sends nothing itself.
class Form : public QObject {
    Q_OBJECT
  public:
    // Builds the main settings column (with the button row) into `mainColumn` and the extended
    // one into `extendedColumn`. Message boxes open over `dialogParent`.
    Form(QWidget* mainColumn, QWidget* extendedColumn, QWidget* dialogParent);
    ~Form() override;

    // The widgets by member name.
    Fields& fields() { return formFields; }
    const Fields& fields() const { return formFields; }
    // The configuration as the widgets show it.
    const config::DeviceConfig& configuration();

    // Shows a device record. A broken basic value is reported here (line and box) and the fill
    // goes on; returns why the fill stopped early, if it did, with no line printed for it.
    std::optional<std::string> showRecord(const protocol::Json& record);
    // True when the last fill showed every value of its record.
    bool fillComplete() const { return model.fillComplete(); }
    // True when the user changed a value that a fill would replace, since the last fill or
    // markWritten().
    bool holdsEdits() const { return model.holdsEdits(); }
    // The values shown were sent to the device: nothing is lost when its answer fills the form.
    void markWritten() { model.markWritten(); }
    // The configuration command from the values shown, with its diagnostic lines printed.
    config::CommandResult configCommand();

    // The two upgrade version fields' texts, and their reset to "0".
    QString upgradeMajorText() const;
    QString upgradeMinorText() const;
    void resetUpgradeVersions();

    // No field check runs from now on: focus leaving the form while its window goes away must
    // not open a box on it.
    void stopFieldChecks();

    QWidget* dialogParent() const { return parentWidget; }

  Q_SIGNALS:
    void writeConfigClicked();
    void restartClicked();
    void factoryResetClicked();
    void upgradeClicked();

  private:
    friend class Builder;
    // The user picked or clicked `key`, which drives an enable rule.
    void ruleEdited(const std::string& key);
    // The user left the hex field of `key`.
    void hexFieldLeft(const std::string& key);
    // Widgets -> configuration, and back.
    void readWidgets();
    void writeWidgets();

    Fields formFields;
    config::DeviceConfig model;
    QPointer<QWidget> parentWidget;
    QPointer<QWidget> mainColumn;
    QPointer<QWidget> extendedColumn;
    // True while a hex field's check runs: the message box it may open moves focus, and the
    // focus-out that causes must not start another check.
    bool hexCheckRunning = false;
};

} // namespace form
