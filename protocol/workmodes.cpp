/*
 * Holds the fixed tables of device work modes and their message keys, each built once on first use
 * and only read after that. A mode pairs its keys with fill steps, a list of key names and, for
 * VornCloud alone, a true flag. Each key carries a kind, a guard, an optional key it depends on, a
 * value check and a sample value. fillSteps turns a mode without explicit steps into one write per
 * key, in key order. The common keys and the WiFi and modem groups are separate tables; a group
 * applies to a device whose type text contains one of its markers.
 */
#include "protocol/workmodes.h"

#include <algorithm>

namespace protocol {

namespace {

using K = ValueKind;

// These builders make keys that depend on no other key and carry no value check; only integer keys
// may take a guard, which is None unless given.
MessageKey text(std::string_view key, Json sample) {
    return {key, K::Text, Guard::None, {}, ValueCheck::None, std::move(sample)};
}
MessageKey integer(std::string_view key, Json sample, Guard guard = Guard::None) {
    return {key, K::Integer, guard, {}, ValueCheck::None, std::move(sample)};
}
MessageKey flag(std::string_view key, bool sample) {
    return {key, K::Flag, Guard::None, {}, ValueCheck::None, sample};
}

// Fill step builders; each step names the key it acts on.
FillStep write(std::string_view key) {
    return {FillOp::Write, key};
}
FillStep optionalWrite(std::string_view key) {
    return {FillOp::OptionalWrite, key};
}
FillStep enable(std::string_view key) {
    return {FillOp::Enable, key};
}

// The cloud modes show their transparent-transmission groups only while grouping is on.
std::vector<FillStep> cloudGroupSteps() {
    // Both group fields are enabled before they are written, and the two GroupFollows steps come
    // only after both writes.
    return {write("GroupEnable"),
            enable("LocalGroup"),
            enable("RemoteGroup"),
            write("LocalGroup"),
            write("RemoteGroup"),
            {FillOp::GroupFollows, "LocalGroup"},
            {FillOp::GroupFollows, "RemoteGroup"}};
}

// head is taken by value and returned with tail appended, so each mode gets its own step list with
// its own steps first.
std::vector<FillStep> join(std::vector<FillStep> head, const std::vector<FillStep>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

std::vector<WorkMode> makeModes() {
    // This one key is shared by all four Modbus modes: an integer with its own guard and a sample
    // of 1000.
    const std::vector<MessageKey> respTimeout = {integer("RespTimeout", 1000, Guard::Own)};
    const std::vector<std::string_view> remote = {"RemoteHost", "RemotePort"};
    const std::vector<std::string_view> tcpClientFields = {
        "RemoteHost",       "RemotePort",   "NetHeartBit", "NetHeartBitEnable",
        "NetHeartBitCycle", "RegPkgDefine", "RegPkgOPT"};
    const std::vector<std::string_view> remoteAndResponse = {"RemoteHost", "RemotePort",
                                                             "RespTimeout"};
    // Modes towards TCP list the remote host and port before the response time-out; the others
    // list only the time-out. For example, "ModbusRTU->TCP" gets RemoteHost, RemotePort and
    // RespTimeout, while "ModbusTCP->RTU" gets just RespTimeout. Modbus modes have no fill steps,
    // so fillSteps writes RespTimeout alone.
    const auto modbus = [&](std::string_view name, bool toTcp) {
        return WorkMode{name,
                        respTimeout,
                        {},
                        toTcp ? remoteAndResponse : std::vector<std::string_view>{"RespTimeout"}};
    };
    // Modes with an empty step list are filled with one write per key: TCPServer writes ClientNO,
    // TCPClient writes its five keys in listed order, and UDPServer and UDPClient write nothing.
    // HTTPClient writes HttpHeader before HttpUrl, against its key order, and its sample time-out
    // is 3000 against the Modbus 1000. MQTT enables all thirteen of its fields before writing any
    // of them.
    return {
        {"VornCloud",
         {text("UserName", "demo"), text("Password", "cloud-secret"), flag("RawOnly", false),
          flag("GroupEnable", false), text("LocalGroup", "1"), text("RemoteGroup", "2")},
         join({write("UserName"), write("Password"), write("RawOnly")}, cloudGroupSteps()),
         // The cloud mode is the one that keeps the response time-out although its command
         // does not carry it: the devices expect it so.
         {"RawOnly", "UserName", "Password", "RespTimeout"},
         true},
        {"TCPServer", {integer("ClientNO", 4, Guard::Own)}, {}, {"ClientNO"}},
        {"TCPClient",
         {flag("NetHeartBitEnable", false),
          {"NetHeartBit", K::Hex, Guard::None, "NetHeartBitEnable", ValueCheck::None, "A5A5"},
          {"NetHeartBitCycle", K::Integer, Guard::None, "NetHeartBitEnable", ValueCheck::None,
           60000},
          text("RegPkgOPT", "None"),
          {"RegPkgDefine", K::Hex, Guard::None, {}, ValueCheck::None, ""}},
         // All five are shown whatever the heartbeat flag says.
         {},
         tcpClientFields},
        {"UDPServer", {}, {}, remote},
        {"UDPClient", {}, {}, tcpClientFields},
        {"HTTPClient",
         {integer("RespTimeout", 3000, Guard::Own),
          {"HttpMethod", K::Text, Guard::Group, {}, ValueCheck::None, "GET"},
          {"HttpHeaderDel", K::Flag, Guard::Group, {}, ValueCheck::None, false},
          {"HttpUrl", K::Text, Guard::Group, {}, ValueCheck::None, "/api/data"},
          {"HttpHeader", K::Text, Guard::Group, {}, ValueCheck::None, "Content-Type: text/plain"}},
         // Older firmware sends no HTTP settings: they are optional in a record.
         {write("RespTimeout"), optionalWrite("HttpMethod"), optionalWrite("HttpHeaderDel"),
          optionalWrite("HttpHeader"), optionalWrite("HttpUrl")},
         remoteAndResponse},
        {"VSPD",
         {text("UserName", "demo"), text("Password", "vspd-secret"), flag("GroupEnable", false),
          text("LocalGroup", "1"), text("RemoteGroup", "2")},
         join({write("UserName"), write("Password")}, cloudGroupSteps()),
         {"UserName", "Password", "RemoteHost", "RemotePort"}},
        modbus("ModbusTCP->RTU", false),
        modbus("ModbusTCP->ASCII", false),
        modbus("ModbusRTU->TCP", true),
        modbus("ModbusASCII->TCP", true),
        {"MQTT",
         {text("UserName", "mqtt-user"),
          text("Password", "mqtt-secret"),
          flag("CleanSession", true),
          {"KeepAlive", K::KeepAlive, Guard::None, {}, ValueCheck::None, 60},
          text("PubTopic", "device/up"),
          text("PubQOS", "QOS0"),
          flag("PubRetain", false),
          text("SubTopic", "device/down"),
          text("SubQOS", "QOS1"),
          text("WillTopic", "device/status"),
          text("WillQOS", "QOS0"),
          flag("WillRetain", false),
          text("WillMsg", "offline")},
         // The MQTT group is switched on by an MQTT record and never off again.
         {enable("CleanSession"), enable("KeepAlive"),   enable("PubTopic"),  enable("PubQOS"),
          enable("PubRetain"),    enable("SubTopic"),    enable("SubQOS"),    enable("WillQOS"),
          enable("WillTopic"),    enable("WillRetain"),  enable("WillMsg"),   enable("UserName"),
          enable("Password"),     write("CleanSession"), write("KeepAlive"),  write("PubTopic"),
          write("PubQOS"),        write("PubRetain"),    write("SubTopic"),   write("SubQOS"),
          write("WillTopic"),     write("WillQOS"),      write("WillRetain"), write("WillMsg"),
          write("UserName"),      write("Password")},
         {"UserName", "Password", "RemoteHost", "RemotePort"}},
    };
}

} // namespace

const std::vector<WorkMode>& workModes() {
    // A function-local static is built once, on the first call, and lives until the program ends,
    // so the references and pointers handed out stay valid.
    static const std::vector<WorkMode> modes = makeModes();
    return modes;
}

const WorkMode* findWorkMode(std::string_view name) {
    const auto& modes = workModes();
    // The comparison is exact and case-sensitive over the whole name. The first matching mode is
    // returned, or nullptr when none matches; for example, "mqtt" finds nothing.
    const auto it =
        std::find_if(modes.begin(), modes.end(), [&](const WorkMode& m) { return m.name == name; });
    return it == modes.end() ? nullptr : &*it;
}

const std::vector<std::string_view>& modeKeys() {
    // These twelve are exactly the names the modes' own key-name lists use; the two lists are not
    // derived from each other.
    static const std::vector<std::string_view> keys = {
        "RawOnly",           "UserName",         "Password",     "RemoteHost",
        "RemotePort",        "RespTimeout",      "ClientNO",     "NetHeartBit",
        "NetHeartBitEnable", "NetHeartBitCycle", "RegPkgDefine", "RegPkgOPT"};
    return keys;
}

std::vector<FillStep> fillSteps(const WorkMode& mode) {
    // An explicit step list wins even when the mode has keys. Otherwise each key becomes one
    // write; for example, TCPServer gives the single step Write ClientNO.
    if (!mode.fill.empty())
        return mode.fill;
    std::vector<FillStep> steps;
    for (const MessageKey& k : mode.keys)
        steps.push_back(write(k.key));
    return steps;
}

const std::vector<MessageKey>& commonKeys() {
    // The entries leave their trailing members at their defaults. So only the network fields carry
    // a value check, only the two serial heartbeat keys depend on SerialHeartBitEnable, and no
    // entry sets a sample.
    static const std::vector<MessageKey> keys = {
        {"MACAddr", K::Text},
        {"WorkMode", K::Text},
        {"DHCP", K::Flag},
        {"LocalIP", K::Text, Guard::None, {}, ValueCheck::StaticAddress},
        {"LocalPort", K::Integer, Guard::None, {}, ValueCheck::Port},
        {"Gateway", K::Text, Guard::None, {}, ValueCheck::StaticAddress},
        {"NetMask", K::Text, Guard::None, {}, ValueCheck::StaticMask},
        {"DNS", K::Text, Guard::None, {}, ValueCheck::OptionalAddress},
        {"RemoteHost", K::Text, Guard::None, {}, ValueCheck::Host},
        {"RemotePort", K::Integer, Guard::None, {}, ValueCheck::Port},
        {"Baud", K::Integer},
        {"DataBit", K::Integer},
        {"StopBit", K::StopBits},
        {"Parity", K::Text},
        {"Flowctrl", K::Text},
        {"ByteTimeout", K::Integer},
        {"SerialHeartBitEnable", K::Flag},
        {"SerialHeartBit", K::Hex, Guard::None, "SerialHeartBitEnable"},
        {"SerialHeartBitCycle", K::Integer, Guard::None, "SerialHeartBitEnable"},
        {"SerialIdleReboot", K::Integer},
        {"NetIdleReboot", K::Integer},
    };
    return keys;
}

const TypeGroup& wifiGroup() {
    // The WiFi group has one marker, four settable keys with samples, and WiFiIP in a separate
    // list of its own.
    static const TypeGroup group = {{"WiFi"},
                                    {flag("WiFiEnable", true), text("WiFiMode", "Station"),
                                     text("WiFiSsid", "workshop"), text("WiFiPass", "wifi-secret")},
                                    {text("WiFiIP", "192.168.4.20")}};
    return group;
}

const TypeGroup& modemGroup() {
    // With three markers, any of GPRS, LTE or CAT in the type text selects the modem group;
    // ModemUser's sample is the empty text.
    static const TypeGroup group = {{"GPRS", "LTE", "CAT"},
                                    {flag("ModemEnable", false), text("ModemAPN", "internet"),
                                     text("ModemUser", ""), text("ModemPass", "modem-secret")},
                                    {text("ModemIP", "10.64.0.17"),
                                     text("ModemIMEI", "861234567890123"),
                                     text("ICCID", "89860000000000000017")}};
    return group;
}

bool carries(const TypeGroup& group, std::string_view devType) {
    // This is a case-sensitive substring test: "XY-LTE" carries the modem group but "xy-lte" does
    // not, and one type text may match both groups.
    return std::any_of(group.markers.begin(), group.markers.end(), [&](std::string_view m) {
        return devType.find(m) != std::string_view::npos;
    });
}

} // namespace protocol
