// Shows a device record. Each stretch of the fill is a list of steps on record keys.

#include "config/deviceconfig.h"
#include "protocol/workmodes.h"

#include <exception>

namespace config {

namespace {

using protocol::Json;

std::string deviceType(const Json& record) {
    const Json& type = protocol::member(record, "DevType");
    if (!type.is_string())
        throw protocol::ProtocolError("DevType is not text");
    return type.get<std::string>();
}

} // namespace

void DeviceConfig::write(std::string_view key, const Json& record) {
    const std::string k(key);
    Value& v = value(k);
    try {
        const Json& from = protocol::member(record, k);
        // A flag takes only a flag: any other value fails the write, so a flag never holds text.
        if (v.type == ValueType::Flag)
            v.on = protocol::readFlag(from);
        else
            v.text = protocol::fieldText(from);
    } catch (const protocol::ProtocolError& e) {
        // member() names the key already; a failed conversion gets it added.
        const std::string what = e.what();
        if (what.find(k) == std::string::npos)
            throw protocol::ProtocolError(k + ": " + what);
        throw;
    }
}

void DeviceConfig::run(const std::vector<Step>& steps, const Json& record,
                       std::vector<std::string>& lines) {
    bool guardedFailed = false;
    for (const Step& step : steps) {
        switch (step.what) {
        case Do::Write:
            write(step.key, record);
            break;
        case Do::GuardedWrite:
            if (guardedFailed)
                break;
            try {
                write(step.key, record);
            } catch (const std::exception& e) {
                lines.push_back(std::string("optional parameter skipped: ") + e.what());
                guardedFailed = true;
            }
            break;
        case Do::Enable:
            setEnabled(step.key, true);
            break;
        case Do::Disable:
            setEnabled(step.key, false);
            break;
        case Do::Clear:
            clear(step.key);
            break;
        case Do::GroupFollows:
            if (!flag("GroupEnable"))
                setEnabled(step.key, false);
            break;
        }
    }
}

// Step 2: the values of a work mode, as the message description lists them.
std::vector<DeviceConfig::Step> DeviceConfig::modeSteps(std::string_view name) const {
    std::vector<Step> out;
    const protocol::WorkMode* mode = protocol::findWorkMode(name);
    if (!mode)
        return out;
    for (const protocol::FillStep& step : protocol::fillSteps(*mode)) {
        switch (step.op) {
        case protocol::FillOp::Write:
            out.push_back({Do::Write, step.key});
            break;
        case protocol::FillOp::OptionalWrite:
            out.push_back({Do::GuardedWrite, step.key});
            break;
        case protocol::FillOp::Enable:
            out.push_back({Do::Enable, step.key});
            break;
        case protocol::FillOp::GroupFollows:
            out.push_back({Do::GroupFollows, step.key});
            break;
        }
    }
    return out;
}

FillResult DeviceConfig::fill(const Json& record) {
    // Step 1, in this order; guarded as a whole.
    static const std::vector<Step> basicValues = {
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
    // Steps 3 and 4: the WiFi and modem groups, filled when the device type names them, emptied
    // and disabled otherwise. The reported addresses are shown disabled.
    static const std::vector<Step> wifiFound = {
        {Do::Enable, "WiFiSsid"},   {Do::Write, "WiFiSsid"},   {Do::Enable, "WiFiPass"},
        {Do::Write, "WiFiPass"},    {Do::Write, "WiFiIP"},     {Do::Disable, "WiFiIP"},
        {Do::Enable, "WiFiEnable"}, {Do::Write, "WiFiEnable"}, {Do::Enable, "WiFiMode"},
        {Do::Write, "WiFiMode"},
    };
    static const std::vector<Step> wifiAbsent = {
        {Do::Clear, "WiFiSsid"},   {Do::Clear, "WiFiPass"}, {Do::Clear, "WiFiIP"},
        {Do::Clear, "WiFiEnable"}, {Do::Clear, "WiFiMode"}, {Do::Disable, "WiFiSsid"},
        {Do::Disable, "WiFiPass"}, {Do::Disable, "WiFiIP"}, {Do::Disable, "WiFiEnable"},
        {Do::Disable, "WiFiMode"},
    };
    static const std::vector<Step> modemFound = {
        {Do::Enable, "ModemEnable"}, {Do::Write, "ModemEnable"}, {Do::Enable, "ModemUser"},
        {Do::Write, "ModemUser"},    {Do::Write, "ModemIP"},     {Do::Disable, "ModemIP"},
        {Do::Enable, "ModemPass"},   {Do::Write, "ModemPass"},   {Do::Enable, "ModemAPN"},
        {Do::Write, "ModemAPN"},     {Do::Write, "ModemIMEI"},   {Do::Disable, "ModemIMEI"},
        {Do::Write, "ICCID"},
    };
    // The ICCID is emptied but keeps its state.
    static const std::vector<Step> modemAbsent = {
        {Do::Clear, "ModemEnable"}, {Do::Clear, "ModemUser"},     {Do::Clear, "ModemIP"},
        {Do::Clear, "ModemPass"},   {Do::Clear, "ModemAPN"},      {Do::Clear, "ModemIMEI"},
        {Do::Clear, "ICCID"},       {Do::Disable, "ModemEnable"}, {Do::Disable, "ModemUser"},
        {Do::Disable, "ModemIP"},   {Do::Disable, "ModemPass"},   {Do::Disable, "ModemAPN"},
        {Do::Disable, "ModemIMEI"},
    };

    FillResult out;
    // Incomplete until the last step has run; a failure anywhere leaves it so.
    complete = false;
    edited = false;

    // 1. A broken basic value is the user's business: say so once and go on with the rest.
    try {
        run(basicValues, record, out.lines);
    } catch (const std::exception& e) {
        out.basicComplete = false;
        out.lines.push_back(std::string("parameter error: ") + e.what());
    }

    try {
        // 2. Work-mode values; everything from here on fails the fill as a whole.
        run(modeSteps(protocol::fieldText(protocol::member(record, "WorkMode"))), record,
            out.lines);

        // 3 and 4. WiFi and modem groups by the device type, letter case included.
        const std::string wifiType = deviceType(record);
        run(protocol::carries(protocol::wifiGroup(), wifiType) ? wifiFound : wifiAbsent, record,
            out.lines);
        const std::string modemType = deviceType(record);
        run(protocol::carries(protocol::modemGroup(), modemType) ? modemFound : modemAbsent, record,
            out.lines);
    } catch (const std::exception& e) {
        out.failure = e.what();
        return out;
    }

    // 5. Bring the enabled states in line with the values just shown.
    for (std::string& line : refreshEnabled())
        out.lines.push_back(std::move(line));
    // Skipped optional HTTP settings do not count: older firmware lacks them.
    complete = out.basicComplete;
    return out;
}

} // namespace config
