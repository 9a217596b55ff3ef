/*
 * Builds the simulated device's record and decides how it reacts to a datagram. builtInRecord
 * derives the MAC address, gateway, remote host and default ID from the four octets of the device
 * address. It then adds sample keys for the work mode and for any type group that the device type
 * carries. handleDatagram parses a datagram as JSON and dispatches on its "Command" text, either
 * changing the Device's record or returning an answer. printable and hexBytes render raw datagrams
 * for the console and the log file.
 */
#include "tools/virtualdevice_core.h"

#include "protocol/mask.h"
#include "protocol/netvalues.h"
#include "protocol/workmodes.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace vdev {

namespace {

std::array<std::uint8_t, 4> octets(const std::string& address) {
    const std::optional<std::uint32_t> parsed = protocol::parseDottedQuad(address);
    if (!parsed) {
        throw std::invalid_argument("not an IPv4 address: " + address);
    }
    return {std::uint8_t(*parsed >> 24), std::uint8_t(*parsed >> 16), std::uint8_t(*parsed >> 8),
            std::uint8_t(*parsed)};
}

std::string hostInSubnet(const std::array<std::uint8_t, 4>& a, int host) {
    return std::to_string(a[0]) + '.' + std::to_string(a[1]) + '.' + std::to_string(a[2]) + '.' +
           std::to_string(host);
}

std::string macAddress(const std::array<std::uint8_t, 4>& a) {
    char text[18];
    std::snprintf(text, sizeof text, "02:00:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3]);
    return text;
}

// A sample whose key already exists overwrites the earlier value, including the built-in fields.
void addSamples(Json& record, const std::vector<protocol::MessageKey>& keys) {
    for (const protocol::MessageKey& k : keys)
        record[std::string(k.key)] = k.sample;
}

std::string versionText(const Json& message, const char* key) {
    const auto it = message.find(key);
    // Written as JSON, so a text version shows with its quotes, and a missing key shows as
    // "(missing)".
    return it == message.end() ? std::string("(missing)") : protocol::writeJson(*it);
}

} // namespace

bool isWorkMode(std::string_view name) {
    return protocol::findWorkMode(name) != nullptr;
}

std::string defaultDevId(const std::string& address) {
    const auto a = octets(address);
    char text[11];
    std::snprintf(text, sizeof text, "VD%02X%02X%02X%02X", a[0], a[1], a[2], a[3]);
    return text;
}

Json builtInRecord(const std::string& devId, const std::string& address,
                   const std::string& workMode, const std::string& devType) {
    if (!isWorkMode(workMode)) {
        throw std::invalid_argument("unknown work mode: " + workMode);
    }
    const auto a = octets(address);
    Json record = {
        {"DevID", devId},
        {"MACAddr", macAddress(a)},
        {"SoftVer", "V1.4.2"},
        {"HardVer", "V2.0"},
        {"DevType", devType},
        {"DHCP", false},
        {"WorkMode", workMode},
        {"DNS", hostInSubnet(a, 1)},
        {"LocalIP", address},
        {"LocalPort", 4001},
        {"Gateway", hostInSubnet(a, 1)},
        {"NetMask", "255.255.255.0"},
        {"RemoteHost", hostInSubnet(a, 100)},
        {"RemotePort", 8000},
        {"Baud", 115200},
        {"DataBit", 8},
        {"StopBit", 1},
        {"Parity", "None"},
        {"Flowctrl", "None"},
        {"ByteTimeout", 4},
        {"SerialHeartBitEnable", false},
        {"SerialHeartBit", "AA55"},
        {"SerialHeartBitCycle", 30000},
        {"SerialIdleReboot", 0},
        {"NetIdleReboot", 0},
    };
    addSamples(record, protocol::findWorkMode(workMode)->keys);
    for (const protocol::TypeGroup* group : {&protocol::wifiGroup(), &protocol::modemGroup()}) {
        if (protocol::carries(*group, devType)) {
            addSamples(record, group->keys);
            addSamples(record, group->reportedOnly);
        }
    }
    return record;
}

// Only {"Command":"config"} with no other key counts as a query and is answered. A config with
// more keys stores each one as given, without any check, and sends no answer. For example,
// {"Command":"config","Baud":9600} sets Baud.
Reaction handleDatagram(Device& device, std::string_view bytes) {
    Json message;
    try {
        message = protocol::readJson(bytes);
    } catch (const protocol::ProtocolError&) {
        return {std::nullopt, "ignored: not JSON"};
    }
    // find is called only on an object, so a JSON array or number falls through to the "no
    // Command" case.
    const auto command = message.is_object() ? message.find("Command") : message.end();
    if (!message.is_object() || command == message.end() || !command->is_string()) {
        return {std::nullopt, "ignored: no \"Command\" text"};
    }
    const std::string name = command->get<std::string>();
    if (name == "config" && message.size() == 1) {
        std::string answer = protocol::writeJson(device.record);
        std::string note =
            "config query: answering with the record (" + std::to_string(answer.size()) + " bytes)";
        return {std::move(answer), std::move(note)};
    }
    if (name == "config") {
        std::string note = "config command: set";
        for (const auto& [key, value] : message.items()) {
            if (key != "Command") {
                device.record[key] = value;
                note += ' ' + key;
            }
        }
        return {std::nullopt, std::move(note)};
    }
    if (name == "reboot") {
        return {std::nullopt, "reboot: restarting, settings unchanged"};
    }
    if (name == "reload") {
        device.record = device.initial;
        return {std::nullopt, "reload: factory settings restored"};
    }
    if (name == "update") {
        return {std::nullopt, "update: MajorVersion " + versionText(message, "MajorVersion") +
                                  " MinorVersion " + versionText(message, "MinorVersion")};
    }
    return {std::nullopt, "ignored: unknown command " + protocol::writeJson(name)};
}

std::string printable(std::string_view bytes) {
    // Masks first, then escapes bytes below 0x20 and 0x7f as \xNN, so a newline prints as \x0a.
    // Bytes from 0x80 up pass through unchanged.
    const std::string masked = protocol::maskPasswords(bytes);
    std::string out;
    out.reserve(masked.size());
    for (const char c : masked) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

// Two lowercase digits per byte, high nibble first, so "A\n" gives "410a".
std::string hexBytes(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += digits[byte >> 4];
        out += digits[byte & 0x0f];
    }
    return out;
}

} // namespace vdev
