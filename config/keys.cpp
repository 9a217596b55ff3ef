/*
 * Builds the one table of key definitions, in a fixed order, from four small factories for text,
 * flag, choice and reported keys, and looks keys up by exact name. keyDefs builds the vector once,
 * on its first call, as a function-local static. findKey builds, on its own first call, a map of
 * pointers into that same vector. The pointers stay valid because the vector is never changed
 * after it is built. WorkMode's options come from protocol::workModes, in that order.
 */
#include "config/keys.h"

#include "protocol/workmodes.h"

#include <algorithm>
#include <map>

namespace config {
namespace {

// A plain text key keeps every default: Text type, no options, empty initial value, enabled and
// sent back.
KeyDef text(std::string key) {
    return {.key = std::move(key)};
}
KeyDef flag(std::string key) {
    return {.key = std::move(key), .type = ValueType::Flag};
}
// `initial` indexes `options`. For example, Baud with 4 starts at "115200" and DataBit with 1
// starts at "8". An index past the end, or an empty option list, makes at() throw
// std::out_of_range while the table is built.
KeyDef choice(std::string key, std::vector<std::string> options, std::size_t initial = 0) {
    // Copied before the designated initializers run: `options` is moved into the result ahead of
    // `initial`, so reading it afterwards would read a moved-from vector.
    std::string first = options.at(initial);
    return {.key = std::move(key),
            .type = ValueType::Choice,
            .options = std::move(options),
            .initial = std::move(first)};
}
// Shown as the device reports it, disabled unless `enabled`.
KeyDef reported(std::string key, bool enabled = false) {
    // Reported keys stay of Text type with an empty initial value; only `enabled` and `shownOnly`
    // differ from a text key.
    return {.key = std::move(key), .enabled = enabled, .shownOnly = true};
}

// Kept in the order of protocol::workModes, so WorkMode starts at the first mode's name.
std::vector<std::string> workModeNames() {
    std::vector<std::string> names;
    for (const protocol::WorkMode& mode : protocol::workModes())
        names.emplace_back(mode.name);
    return names;
}

// The order of this list is the order keyDefs gives. Were a name listed twice, findKey's emplace
// would keep the first entry.
std::vector<KeyDef> makeKeys() {
    // Shared by the three QOS choices, each of which gets its own copy, starting at "QOS0".
    const std::vector<std::string> qos = {"QOS0", "QOS1", "QOS2"};
    return {
        reported("DevID"),
        reported("SoftVer"),
        reported("DevType"),
        text("MACAddr"),
        reported("HardVer"),
        choice("WorkMode", workModeNames()),
        text("UserName"),
        flag("RawOnly"),
        text("Password"),
        flag("DHCP"),
        text("LocalIP"),
        text("Gateway"),
        text("DNS"),
        text("LocalPort"),
        text("NetMask"),
        text("RemoteHost"),
        text("RemotePort"),
        choice("Baud", {"2400", "4800", "9600", "57600", "115200"}, 4),
        choice("StopBit", {"1", "1.5", "2"}),
        choice("Flowctrl", {"None", "Hardware", "XonXoff"}),
        choice("DataBit", {"7", "8", "9"}, 1),
        choice("Parity", {"None", "Odd", "Even", "Mark", "Space"}),
        flag("WiFiEnable"),
        text("WiFiSsid"),
        // The reported addresses and IMEI are disabled by the rules, not from the start.
        reported("WiFiIP", true),
        choice("WiFiMode", {"Station", "AccessPoint"}),
        text("WiFiPass"),
        flag("ModemEnable"),
        text("ModemUser"),
        reported("ModemIP", true),
        reported("ICCID"),
        text("ModemAPN"),
        text("ModemPass"),
        reported("ModemIMEI", true),
        choice("RegPkgOPT", {"None", "SendMACOnconnected", "SendMACBeforeEveryPkg",
                             "SendMACBothTime", "SendUserDefineOnconnected",
                             "SendUserDefineBeforeEveryPkg", "SendUserDefineBothTime"}),
        text("RegPkgDefine"),
        flag("NetHeartBitEnable"),
        text("NetHeartBit"),
        text("NetHeartBitCycle"),
        text("ClientNO"),
        text("ByteTimeout"),
        flag("SerialHeartBitEnable"),
        text("SerialHeartBit"),
        text("SerialHeartBitCycle"),
        text("RespTimeout"),
        flag("GroupEnable"),
        text("LocalGroup"),
        text("RemoteGroup"),
        text("SerialIdleReboot"),
        text("NetIdleReboot"),
        flag("HttpHeaderDel"),
        choice("HttpMethod", {"GET", "POST"}),
        text("HttpUrl"),
        text("HttpHeader"),
        flag("CleanSession"),
        text("KeepAlive"),
        flag("PubRetain"),
        choice("PubQOS", qos),
        text("PubTopic"),
        choice("SubQOS", qos),
        text("SubTopic"),
        flag("WillRetain"),
        choice("WillQOS", qos),
        text("WillTopic"),
        text("WillMsg"),
    };
}

} // namespace

const std::vector<KeyDef>& keyDefs() {
    static const std::vector<KeyDef> keys = makeKeys();
    return keys;
}

const KeyDef* findKey(std::string_view key) {
    // The transparent std::less<> comparator lets find() take the string_view as it is, with no
    // std::string built per lookup.
    static const std::map<std::string, const KeyDef*, std::less<>> byKey = [] {
        std::map<std::string, const KeyDef*, std::less<>> m;
        for (const KeyDef& def : keyDefs())
            m.emplace(def.key, &def);
        return m;
    }();
    const auto it = byKey.find(key);
    // The match is exact and case-sensitive; an unknown name gives nullptr.
    return it == byKey.end() ? nullptr : it->second;
}

} // namespace config
