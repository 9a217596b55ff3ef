// Reads the form into the configuration command. The members, their order, conversions and
// conditions are one table per group; each member's field comes from the field catalogue.

#include "app/window.h"
#include "form/fields.h"
#include "protocol/diag.h"
#include "protocol/json.h"
#include "protocol/mask.h"
#include "protocol/netvalues.h"

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

using protocol::Json;

enum class Conv {
    Text,      // the field's text as it is
    Integer,   // decimal integer text
    Flag,      // check box state
    Hex,       // text without its spaces
    StopBits,  // 1.5, or an integer
    KeepAlive, // integer, 60 when the text is none
};

enum class Guard {
    None,  // a failure fails the whole command
    Own,   // a failure leaves this member out
    Group, // a failure leaves this member and the rest of its group out
};

// What a value must be for a device to stay reachable. A failed check fails the command like a
// failed conversion.
enum class Check {
    None,
    StaticAddress,   // dotted-quad IPv4, unless DHCP is on (then the device ignores it)
    StaticMask,      // contiguous dotted-quad mask, unless DHCP is on
    OptionalAddress, // empty, or dotted-quad IPv4
    Host,            // host name or address: no blanks, no control characters
    Port,            // 0 to 65535
};

struct Member {
    std::string_view key;
    Conv conv;
    std::string_view onlyWhen = {}; // a flag member added before that must be true
    Guard guard = Guard::None;
    Check check = Check::None;
};

using Members = std::vector<Member>;

const Members always = {
    {"MACAddr", Conv::Text},
    {"WorkMode", Conv::Text},
    {"DHCP", Conv::Flag},
    {"LocalIP", Conv::Text, {}, Guard::None, Check::StaticAddress},
    {"LocalPort", Conv::Integer, {}, Guard::None, Check::Port},
    {"Gateway", Conv::Text, {}, Guard::None, Check::StaticAddress},
    {"NetMask", Conv::Text, {}, Guard::None, Check::StaticMask},
    {"DNS", Conv::Text, {}, Guard::None, Check::OptionalAddress},
    {"RemoteHost", Conv::Text, {}, Guard::None, Check::Host},
    {"RemotePort", Conv::Integer, {}, Guard::None, Check::Port},
    {"Baud", Conv::Integer},
    {"DataBit", Conv::Integer},
    {"StopBit", Conv::StopBits},
    {"Parity", Conv::Text},
    {"Flowctrl", Conv::Text},
    {"ByteTimeout", Conv::Integer},
    {"SerialHeartBitEnable", Conv::Flag},
    {"SerialHeartBit", Conv::Hex, "SerialHeartBitEnable"},
    {"SerialHeartBitCycle", Conv::Integer, "SerialHeartBitEnable"},
    {"SerialIdleReboot", Conv::Integer},
    {"NetIdleReboot", Conv::Integer},
};

const Members wifi = {
    {"WiFiEnable", Conv::Flag},
    {"WiFiMode", Conv::Text},
    {"WiFiSsid", Conv::Text},
    {"WiFiPass", Conv::Text},
};

const Members modem = {
    {"ModemEnable", Conv::Flag},
    {"ModemAPN", Conv::Text},
    {"ModemUser", Conv::Text},
    {"ModemPass", Conv::Text},
};

struct ModeMembers {
    std::string_view mode;
    Members members;
};

const std::vector<ModeMembers>& modeMembers() {
    static const Members respTimeout = {{"RespTimeout", Conv::Integer, {}, Guard::Own}};
    static const std::vector<ModeMembers> table = {
        {"VornCloud",
         {{"UserName", Conv::Text},
          {"Password", Conv::Text},
          {"RawOnly", Conv::Flag},
          {"GroupEnable", Conv::Flag},
          {"LocalGroup", Conv::Text},
          {"RemoteGroup", Conv::Text}}},
        {"VSPD",
         {{"UserName", Conv::Text},
          {"Password", Conv::Text},
          {"GroupEnable", Conv::Flag},
          {"LocalGroup", Conv::Text},
          {"RemoteGroup", Conv::Text}}},
        {"MQTT",
         {{"UserName", Conv::Text},
          {"Password", Conv::Text},
          {"CleanSession", Conv::Flag},
          {"KeepAlive", Conv::KeepAlive},
          {"PubTopic", Conv::Text},
          {"PubQOS", Conv::Text},
          {"PubRetain", Conv::Flag},
          {"SubTopic", Conv::Text},
          {"SubQOS", Conv::Text},
          {"WillTopic", Conv::Text},
          {"WillQOS", Conv::Text},
          {"WillRetain", Conv::Flag},
          {"WillMsg", Conv::Text}}},
        {"TCPClient",
         {{"NetHeartBitEnable", Conv::Flag},
          {"NetHeartBit", Conv::Hex, "NetHeartBitEnable"},
          {"NetHeartBitCycle", Conv::Integer, "NetHeartBitEnable"},
          {"RegPkgOPT", Conv::Text},
          {"RegPkgDefine", Conv::Hex}}},
        {"TCPServer", {{"ClientNO", Conv::Integer, {}, Guard::Own}}},
        {"HTTPClient",
         {{"RespTimeout", Conv::Integer, {}, Guard::Own},
          {"HttpMethod", Conv::Text, {}, Guard::Group},
          {"HttpHeaderDel", Conv::Flag, {}, Guard::Group},
          {"HttpUrl", Conv::Text, {}, Guard::Group},
          {"HttpHeader", Conv::Text, {}, Guard::Group}}},
        {"ModbusTCP->RTU", respTimeout},
        {"ModbusTCP->ASCII", respTimeout},
        {"ModbusRTU->TCP", respTimeout},
        {"ModbusASCII->TCP", respTimeout},
    };
    return table;
}

constexpr std::int64_t defaultKeepAlive = 60;

// The text a text field or a drop-down list shows.
QString shown(const form::Fields& fields, const std::string& name) {
    return fields.kind(name) == form::FieldKind::Choice ? fields.choice(name).text()
                                                        : fields.text(name).get();
}

std::int64_t integer(const QString& text, std::string_view key) {
    if (const auto value = protocol::parseIntText(text.toStdString()))
        return *value;
    throw protocol::ProtocolError(std::string(key) + " is not an integer");
}

Json convert(const form::Fields& fields, const Member& m) {
    const std::string& name = fields.nameForKey(m.key);
    switch (m.conv) {
    case Conv::Text:
        return shown(fields, name).toStdString();
    case Conv::Integer:
        return integer(shown(fields, name), m.key);
    case Conv::Flag:
        return fields.check(name).get() == 1;
    case Conv::Hex:
        return shown(fields, name).remove(QLatin1Char(' ')).toStdString();
    case Conv::StopBits: {
        const QString text = shown(fields, name);
        if (text == QStringLiteral("1.5"))
            return 1.5;
        return integer(text, m.key);
    }
    case Conv::KeepAlive: {
        const auto value = protocol::parseIntText(shown(fields, name).toStdString());
        return value ? *value : defaultKeepAlive;
    }
    }
    return nullptr;
}

// Throws ProtocolError naming the member when its value fails the member's check.
void verify(const Member& m, const Json& value, const Json& command) {
    const auto fail = [&](const std::string& what) {
        throw protocol::ProtocolError(std::string(m.key) + " " + what);
    };
    const bool dhcp = command.value("DHCP", false);
    switch (m.check) {
    case Check::None:
        return;
    case Check::StaticAddress:
        if (!dhcp && !protocol::isDottedQuad(value.get<std::string>()))
            fail("is not an IPv4 address");
        return;
    case Check::StaticMask:
        if (!dhcp && !protocol::isNetMask(value.get<std::string>()))
            fail("is not a network mask");
        return;
    case Check::OptionalAddress:
        if (!value.get<std::string>().empty() && !protocol::isDottedQuad(value.get<std::string>()))
            fail("is neither empty nor an IPv4 address");
        return;
    case Check::Host:
        if (!protocol::isHostText(value.get<std::string>()))
            fail("holds a blank or a control character");
        return;
    case Check::Port:
        if (!protocol::isPort(value.get<std::int64_t>()))
            fail("is outside 0-65535");
        return;
    }
}

void add(const form::Fields& fields, const Members& members, Json& command) {
    bool groupFailed = false;
    for (const Member& m : members) {
        if (!m.onlyWhen.empty()) {
            const auto flag = command.find(std::string(m.onlyWhen));
            if (flag == command.end() || *flag != true)
                continue; // the field is not read at all
        }
        if (m.guard == Guard::Group && groupFailed)
            continue;
        try {
            Json value = convert(fields, m);
            verify(m, value, command);
            command[std::string(m.key)] = std::move(value);
        } catch (const std::exception& e) {
            if (m.guard == Guard::None)
                throw;
            diag::line(std::string("left out: ") + e.what());
            groupFailed = groupFailed || m.guard == Guard::Group;
        }
    }
}

bool containsAny(const std::string& text, std::initializer_list<std::string_view> parts) {
    for (std::string_view p : parts)
        if (text.find(p) != std::string::npos)
            return true;
    return false;
}

} // namespace

std::string window::devGetParama() {
    const form::Fields& f = fields();
    Json command = Json::object();
    command["Command"] = "config";
    // The type of the device shown last decides the optional groups; it is not sent.
    const std::string deviceType = f.text("devType").get().toStdString();
    add(f, always, command);

    if (containsAny(deviceType, {"WiFi"}))
        add(f, wifi, command);
    if (containsAny(deviceType, {"GPRS", "LTE", "CAT"}))
        add(f, modem, command);

    const std::string mode = command["WorkMode"].get<std::string>();
    for (const ModeMembers& m : modeMembers())
        if (m.mode == mode)
            add(f, m.members, command);

    const std::string text = protocol::writeJson(command);
    diag::line(protocol::maskPasswords(text));
    diag::line(std::to_string(text.size()));
    return text;
}
