#pragma once

#include "form/fields.h"
#include "protocol/json.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <string>

class QWidget;

namespace form {

// A value the configuration command cannot carry: the field that holds it and why.
class InvalidValue : public protocol::ProtocolError {
  public:
    enum class Problem {
        NotInteger,
        NotAddress,        // a static address that is no IPv4 address
        NotNetMask,        // a static network mask that is none
        NotEmptyOrAddress, // an optional address
        BadHostText,       // a host name with a blank or control character
        PortRange,         // a port outside 0-65535
    };
    InvalidValue(std::string field, Problem problem, const std::string& what)
        : ProtocolError(what), fieldName(std::move(field)), why(problem) {}
    // Member name of the field ("devLocalPort").
    const std::string& field() const { return fieldName; }
    Problem problem() const { return why; }

  private:
    std::string fieldName;
    Problem why;
};

// How the user finds a field: its group's title and its label (a check box's own text), as
// “本地参数”中的“本地端口”. The member name itself when the field is not in the form.
QString fieldCaption(const std::string& name);

// Member name of the field the command takes record key `key` from ("RemoteHost" ->
// "devRemoteIP"); the key itself when no field does.
std::string fieldOfKey(const std::string& key);

// The configuration form: the two settings columns with the button row, the enable rules, the
// fill from a device record, the configuration command and the hex checks. The four action
// buttons are its signals; it sends nothing itself.
class Form : public QObject {
    Q_OBJECT
  public:
    // Builds the main settings column (with the button row) into `mainColumn` and the extended
    // one into `extendedColumn`. Message boxes open over `dialogParent`.
    Form(QWidget* mainColumn, QWidget* extendedColumn, QWidget* dialogParent);
    ~Form() override;

    Fields& fields() { return formFields; }
    const Fields& fields() const { return formFields; }

    // Shows a device record. Failures of step 1 are reported here; any other ends the fill and
    // is thrown to the caller.
    void devUpdateParama(const protocol::Json& record);
    // True when the last fill showed every value of its record.
    bool fillComplete() const { return formFields.fillComplete; }
    // True when the user changed a value that a fill would replace, since the last fill or
    // markWritten().
    bool holdsEdits() const { return formFields.userEdits; }
    // The values shown were sent to the device: nothing is lost when its answer fills the form.
    void markWritten() { formFields.userEdits = false; }
    // The configuration command as JSON text; throws when a value cannot be sent (InvalidValue
    // for a value the user can correct).
    std::string devGetParama();

    void devWorkModeChange();
    void devRegPkgModeChange();
    void checkDevDhcpEnableChanged();
    void checkDevWiFiEnableChanged();
    void checkDevModemEnableChanged();
    void checkDevNetHeartBitEnableChanged();
    void checkDevSerialHeartBitEnableChanged();
    void checkDevGroupEnableChanged();
    void enableStateRefresh();

    bool regpkgishex();
    bool netheartbitishex();
    bool serialheartbitishex();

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
    Fields formFields;
    QPointer<QWidget> parentWidget;
    QPointer<QWidget> mainColumn;
    QPointer<QWidget> extendedColumn;
};

} // namespace form
