// Shows a device record in the form. Each stretch of the fill is a list of steps; a step names
// a record key (its field comes from the field catalogue) or a field.

#include "form/fields.h"
#include "form/form.h"
#include "protocol/diag.h"
#include "protocol/json.h"
#include "protocol/workmodes.h"
#include "widgets/messagebox.h"

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace {

using protocol::Json;

enum class Do {
    Write,        // key: its value into the field that shows it
    GuardedWrite, // key: as Write; a failure skips the rest of the guarded run
    Enable,       // field
    Disable,      // field
    Clear,        // field: empty text, unchecked box, or a list showing nothing
    GroupFollows, // field: disabled when the group check box is unchecked
};

struct Step {
    Do what;
    std::string_view name;
};

using Steps = std::vector<Step>;

// Step 1, in this order; guarded as a whole.
const Steps basicValues = {
    {Do::Write, "DevID"},
    {Do::Write, "MACAddr"},
    {Do::Write, "SoftVer"},
    {Do::Write, "HardVer"},
    {Do::Write, "DevType"},
    {Do::Write, "DHCP"},
    {Do::Write, "WorkMode"},
    {Do::Write, "DNS"},
    {Do::Write, "LocalIP"},
    {Do::Write, "LocalPort"},
    {Do::Write, "Gateway"},
    {Do::Write, "NetMask"},
    {Do::Write, "RemoteHost"},
    {Do::Write, "RemotePort"},
    {Do::Write, "Baud"},
    {Do::Write, "DataBit"},
    {Do::Write, "StopBit"},
    {Do::Write, "Parity"},
    {Do::Write, "Flowctrl"},
    {Do::Write, "ByteTimeout"},
    {Do::Write, "SerialHeartBitEnable"},
    {Do::Write, "SerialHeartBit"},
    {Do::Write, "SerialHeartBitCycle"},
    {Do::Write, "SerialIdleReboot"},
    {Do::Write, "NetIdleReboot"},
};

// Step 2: the values of the record's work mode, as the message description lists them.
Steps modeSteps(const protocol::WorkMode& mode) {
    Steps out;
    for (const protocol::FillStep& step : protocol::fillSteps(mode)) {
        switch (step.op) {
        case protocol::FillOp::Write:
            out.push_back({Do::Write, step.name});
            break;
        case protocol::FillOp::OptionalWrite:
            out.push_back({Do::GuardedWrite, step.name});
            break;
        case protocol::FillOp::Enable:
            out.push_back({Do::Enable, step.name});
            break;
        case protocol::FillOp::GroupFollows:
            out.push_back({Do::GroupFollows, step.name});
            break;
        }
    }
    return out;
}

// Steps 3 and 4: the WiFi and modem groups, filled when the device type names them, emptied and
// disabled otherwise. The reported addresses are shown disabled.
const Steps wifiFound = {
    {Do::Enable, "devWiFiSsid"},
    {Do::Write, "WiFiSsid"},
    {Do::Enable, "devWiFiPassword"},
    {Do::Write, "WiFiPass"},
    {Do::Write, "WiFiIP"},
    {Do::Disable, "devWiFiIp"},
    {Do::Enable, "devWiFiEnableCheck"},
    {Do::Write, "WiFiEnable"},
    {Do::Enable, "devWiFiMode"},
    {Do::Write, "WiFiMode"},
};
const Steps wifiAbsent = {
    {Do::Clear, "devWiFiSsid"},
    {Do::Clear, "devWiFiPassword"},
    {Do::Clear, "devWiFiIp"},
    {Do::Clear, "devWiFiEnableCheck"},
    {Do::Clear, "devWiFiMode"},
    {Do::Disable, "devWiFiSsid"},
    {Do::Disable, "devWiFiPassword"},
    {Do::Disable, "devWiFiIp"},
    {Do::Disable, "devWiFiEnableCheck"},
    {Do::Disable, "devWiFiMode"},
};
const Steps modemFound = {
    {Do::Enable, "devModemEnableCheck"},
    {Do::Write, "ModemEnable"},
    {Do::Enable, "devModemUser"},
    {Do::Write, "ModemUser"},
    {Do::Write, "ModemIP"},
    {Do::Disable, "devModemIp"},
    {Do::Enable, "devModemPassword"},
    {Do::Write, "ModemPass"},
    {Do::Enable, "devAPN"},
    {Do::Write, "ModemAPN"},
    {Do::Write, "ModemIMEI"},
    {Do::Disable, "devModemIMEI"},
    {Do::Write, "ICCID"},
};
// The ICCID field is emptied but keeps its state.
const Steps modemAbsent = {
    {Do::Clear, "devModemEnableCheck"},
    {Do::Clear, "devModemUser"},
    {Do::Clear, "devModemIp"},
    {Do::Clear, "devModemPassword"},
    {Do::Clear, "devAPN"},
    {Do::Clear, "devModemIMEI"},
    {Do::Clear, "devICCID"},
    {Do::Disable, "devModemEnableCheck"},
    {Do::Disable, "devModemUser"},
    {Do::Disable, "devModemIp"},
    {Do::Disable, "devModemPassword"},
    {Do::Disable, "devAPN"},
    {Do::Disable, "devModemIMEI"},
};

// Writes one record value into a field. A check box takes only a flag: any other value fails the
// write, so a box never holds text.
void write(const form::Fields& fields, const std::string& name, const Json& value) {
    switch (fields.kind(name)) {
    case form::FieldKind::Text:
        fields.text(name).set(QString::fromStdString(protocol::fieldText(value)));
        return;
    case form::FieldKind::Choice:
        fields.choice(name).setText(QString::fromStdString(protocol::fieldText(value)));
        return;
    case form::FieldKind::Check:
        fields.check(name).set(protocol::readFlag(value) ? 1 : 0);
        return;
    }
}

void clear(const form::Fields& fields, std::string_view name) {
    switch (fields.kind(name)) {
    case form::FieldKind::Text:
        fields.text(name).set(QString());
        return;
    case form::FieldKind::Choice:
        fields.choice(name).setText(QString());
        return;
    case form::FieldKind::Check:
        fields.check(name).set(0);
        return;
    }
}

void writeKey(const form::Fields& fields, const Json& record, std::string_view key) {
    const std::string k(key);
    const std::string& name = fields.nameForKey(k);
    try {
        write(fields, name, protocol::member(record, k));
    } catch (const protocol::ProtocolError& e) {
        // member() names the key already; a failed conversion gets it added.
        const std::string what = e.what();
        if (what.find(k) == std::string::npos)
            throw protocol::ProtocolError(k + ": " + what);
        throw;
    }
}

void run(const form::Fields& fields, const Json& record, const Steps& steps) {
    bool guardedFailed = false;
    for (const Step& step : steps) {
        switch (step.what) {
        case Do::Write:
            writeKey(fields, record, step.name);
            break;
        case Do::GuardedWrite:
            if (guardedFailed)
                break;
            try {
                writeKey(fields, record, step.name);
            } catch (const std::exception& e) {
                diag::line(std::string("optional parameter skipped: ") + e.what());
                guardedFailed = true;
            }
            break;
        case Do::Enable:
            fields.setEnabled(step.name, true);
            break;
        case Do::Disable:
            fields.setEnabled(step.name, false);
            break;
        case Do::Clear:
            clear(fields, step.name);
            break;
        case Do::GroupFollows:
            if (fields.check("devGroupEnableCheck").get() == 0)
                fields.setEnabled(step.name, false);
            break;
        }
    }
}

std::string deviceType(const Json& record) {
    const Json& type = protocol::member(record, "DevType");
    if (!type.is_string())
        throw protocol::ProtocolError("DevType is not text");
    return type.get<std::string>();
}

} // namespace

void form::Form::devUpdateParama(const protocol::Json& record) {
    form::Fields& f = fields();
    // Incomplete until the last step has run; a failure anywhere leaves it so.
    f.fillComplete = false;
    f.userEdits = false;
    bool basicComplete = true;

    // 1. A broken basic value is the user's business: say so once and go on with the rest.
    try {
        run(f, record, basicValues);
    } catch (const std::exception& e) {
        basicComplete = false;
        diag::line(std::string("parameter error: ") + e.what());
        messagebox::information(dialogParent(), QStringLiteral("错误"), QStringLiteral("参数错误"));
    }

    // 2. Work-mode values; everything from here on fails the fill as a whole.
    const std::string mode = protocol::fieldText(protocol::member(record, "WorkMode"));
    if (const protocol::WorkMode* m = protocol::findWorkMode(mode))
        run(f, record, modeSteps(*m));

    // 3 and 4. WiFi and modem groups by the device type, letter case included.
    const std::string wifiType = deviceType(record);
    run(f, record, protocol::carries(protocol::wifiGroup(), wifiType) ? wifiFound : wifiAbsent);
    const std::string modemType = deviceType(record);
    run(f, record, protocol::carries(protocol::modemGroup(), modemType) ? modemFound : modemAbsent);

    // 5. Bring the enabled states in line with the values just shown.
    enableStateRefresh();
    // Skipped optional HTTP settings do not count: older firmware lacks them.
    f.fillComplete = basicComplete;
}
