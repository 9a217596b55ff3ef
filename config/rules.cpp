// The enable rules: which keys the work mode, the registration option and the six feature flags
// switch on and off.

#include "config/deviceconfig.h"
#include "protocol/workmodes.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace config {

namespace {

// Registration options that send no user-defined packet.
constexpr std::array<std::string_view, 3> regPkgWithoutDefine = {"None", "SendMACOnconnected",
                                                                 "SendMACBeforeEveryPkg"};

// When a flag's rule disables: the flag on (DHCP) or off (the others).
enum class DisableWhen { On, Off };

struct FlagRule {
    std::string_view flag;
    DisableWhen when;
    std::array<std::string_view, 5> disable; // empty keys end the lists
    std::array<std::string_view, 5> enableOtherwise;
};

// Keys that show what the device reports (WiFiIP, ModemIP, ModemIMEI) are only ever disabled
// here.
constexpr std::array<FlagRule, 6> flagRules = {{
    {"DHCP", DisableWhen::On, {"LocalIP", "Gateway", "NetMask"}, {"LocalIP", "Gateway", "NetMask"}},
    {"WiFiEnable",
     DisableWhen::Off,
     {"WiFiIP", "WiFiMode", "WiFiSsid", "WiFiPass"},
     {"WiFiMode", "WiFiSsid", "WiFiPass"}},
    {"ModemEnable",
     DisableWhen::Off,
     {"ModemIP", "ModemUser", "ModemPass", "ModemAPN", "ModemIMEI"},
     {"ModemUser", "ModemPass", "ModemAPN"}},
    {"NetHeartBitEnable",
     DisableWhen::Off,
     {"NetHeartBit", "NetHeartBitCycle"},
     {"NetHeartBit", "NetHeartBitCycle"}},
    {"SerialHeartBitEnable",
     DisableWhen::Off,
     {"SerialHeartBit", "SerialHeartBitCycle"},
     {"SerialHeartBit", "SerialHeartBitCycle"}},
    {"GroupEnable", DisableWhen::Off, {"LocalGroup", "RemoteGroup"}, {"LocalGroup", "RemoteGroup"}},
}};

const FlagRule* flagRule(std::string_view key) {
    const auto it = std::find_if(flagRules.begin(), flagRules.end(),
                                 [key](const FlagRule& r) { return r.flag == key; });
    return it == flagRules.end() ? nullptr : &*it;
}

} // namespace

bool DeviceConfig::hasRule(std::string_view key) {
    return key == "WorkMode" || key == "RegPkgOPT" || flagRule(key);
}

std::vector<std::string> DeviceConfig::applyRule(std::string_view key) {
    if (key == "WorkMode") {
        const protocol::WorkMode* mode = protocol::findWorkMode(text("WorkMode"));
        if (!mode)
            return {"error"};
        for (std::string_view k : protocol::modeKeys())
            setEnabled(k, std::find(mode->enables.begin(), mode->enables.end(), k) !=
                              mode->enables.end());
        if (mode->brokerRemote) {
            // The cloud mode always talks to the maker's broker.
            setText("RemoteHost", SNC_BROKER_HOST);
            setText("RemotePort", "1883");
            setEnabled("RemoteHost", false);
            setEnabled("RemotePort", false);
        }
        return {};
    }
    if (key == "RegPkgOPT") {
        const std::string& option = text("RegPkgOPT");
        setEnabled("RegPkgDefine", std::find(regPkgWithoutDefine.begin(), regPkgWithoutDefine.end(),
                                             option) == regPkgWithoutDefine.end());
        return {};
    }
    if (const FlagRule* rule = flagRule(key)) {
        const bool disable = flag(rule->flag) == (rule->when == DisableWhen::On);
        for (std::string_view k : disable ? rule->disable : rule->enableOtherwise)
            if (!k.empty())
                setEnabled(k, !disable);
        return {};
    }
    throw std::out_of_range("no enable rule for " + std::string(key));
}

std::vector<std::string> DeviceConfig::refreshEnabled() {
    std::vector<std::string> lines = applyRule("WorkMode");
    applyRule("RegPkgOPT");
    for (const FlagRule& rule : flagRules)
        applyRule(rule.flag);
    return lines;
}

} // namespace config
