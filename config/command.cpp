// The configuration command from the values held. The members, their order, conversions and
// conditions come from the message description.

#include "config/deviceconfig.h"
#include "protocol/mask.h"
#include "protocol/netvalues.h"
#include "protocol/workmodes.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace config {

namespace {

using protocol::Guard;
using protocol::Json;
using protocol::MessageKey;
using protocol::ValueCheck;
using protocol::ValueKind;
using Problem = InvalidValue::Problem;

// A keep-alive text that does not parse as an integer, empty text included, is sent as 60 instead
// of failing the command.
constexpr std::int64_t defaultKeepAlive = 60;

// A member's value, or why it cannot be sent.
struct Converted {
    // Null whenever invalid is set; add() stores the value only when both convert() and verify()
    // left invalid empty.
    Json value;
    std::optional<InvalidValue> invalid;
};

// Prefixes the key to the diagnostic: key LocalPort with "is not an integer" gives "LocalPort is
// not an integer".
Converted invalid(const MessageKey& m, Problem problem, const std::string& what) {
    return {nullptr, InvalidValue{std::string(m.key), problem, std::string(m.key) + " " + what}};
}

Converted integer(const std::string& text, const MessageKey& m) {
    if (const auto value = protocol::parseIntText(text))
        return {*value, std::nullopt};
    return invalid(m, Problem::NotInteger, "is not an integer");
}

// A key whose type does not fit its kind throws std::out_of_range from the accessor instead of
// becoming an invalid value.
Converted convert(const DeviceConfig& c, const MessageKey& m) {
    switch (m.kind) {
    case ValueKind::Text:
        return {c.text(m.key), std::nullopt};
    case ValueKind::Integer:
        return integer(c.text(m.key), m);
    case ValueKind::Flag:
        return {c.flag(m.key), std::nullopt};
    case ValueKind::Hex: {
        std::string text = c.text(m.key);
        // Blanks are dropped and nothing else is checked here: "0A 0B" is sent as "0A0B".
        std::erase(text, ' ');
        return {std::move(text), std::nullopt};
    }
    case ValueKind::StopBits: {
        const std::string& text = c.text(m.key);
        // Only the exact text "1.5" becomes a non-integer number; "2" becomes 2, while "1,5" or ""
        // fail as NotInteger.
        if (text == "1.5")
            return {1.5, std::nullopt};
        return integer(text, m);
    }
    case ValueKind::KeepAlive: {
        const auto value = protocol::parseIntText(c.text(m.key));
        return {value ? *value : defaultKeepAlive, std::nullopt};
    }
    }
    return {nullptr, std::nullopt};
}

// Why the member's value fails its check, if it does.
std::optional<InvalidValue> verify(const MessageKey& m, const Json& value, const Json& command) {
    const auto fail = [&](Problem problem, const std::string& what) {
        return invalid(m, problem, what).invalid;
    };
    // DHCP counts only if it was added before this member; if it is missing, it is false and the
    // static checks apply.
    const bool dhcp = command.value("DHCP", false);
    switch (m.check) {
    case ValueCheck::None:
        return std::nullopt;
    // With DHCP on, a static address or mask is taken unchecked, whatever its text.
    case ValueCheck::StaticAddress:
        if (!dhcp && !protocol::isDottedQuad(value.get<std::string>()))
            return fail(Problem::NotAddress, "is not an IPv4 address");
        return std::nullopt;
    case ValueCheck::StaticMask:
        if (!dhcp && !protocol::isNetMask(value.get<std::string>()))
            return fail(Problem::NotNetMask, "is not a network mask");
        return std::nullopt;
    case ValueCheck::OptionalAddress:
        if (!value.get<std::string>().empty() && !protocol::isDottedQuad(value.get<std::string>()))
            return fail(Problem::NotEmptyOrAddress, "is neither empty nor an IPv4 address");
        return std::nullopt;
    case ValueCheck::Host:
        if (!protocol::isHostText(value.get<std::string>()))
            return fail(Problem::BadHostText, "holds a blank or a control character");
        return std::nullopt;
    case ValueCheck::Port:
        if (!protocol::isPort(value.get<std::int64_t>()))
            return fail(Problem::PortRange, "is outside 0-65535");
        return std::nullopt;
    }
    return std::nullopt;
}

// Adds `members` to the command, or their failures to `out`. Once a value has failed, no more
// lines are due: the command will not be sent.
void add(const DeviceConfig& c, const std::vector<MessageKey>& members, Json& command,
         CommandResult& out) {
    // Set by the first failing Group member; later Group members of this list are then skipped
    // unread.
    bool groupFailed = false;
    for (const MessageKey& m : members) {
        // The member is read only when its flag is already in the command and exactly true; a flag
        // added later in the list, or missing, skips it.
        if (!m.onlyWhen.empty()) {
            const auto flag = command.find(std::string(m.onlyWhen));
            if (flag == command.end() || *flag != true)
                continue; // the value is not read at all
        }
        if (m.guard == Guard::Group && groupFailed)
            continue;
        Converted v = convert(c, m);
        if (!v.invalid)
            v.invalid = verify(m, v.value, command);
        if (!v.invalid) {
            command[std::string(m.key)] = std::move(v.value);
            continue;
        }
        // An unguarded failure is hard: it is collected and command() will build no text.
        if (m.guard == Guard::None) {
            out.invalid.push_back(std::move(*v.invalid));
            continue;
        }
        // A guarded failure only leaves this member out; its line is due only while no hard
        // failure has been seen.
        if (out.invalid.empty())
            out.lines.push_back("left out: " + v.invalid->what);
        groupFailed = groupFailed || m.guard == Guard::Group;
    }
}

} // namespace

// The fixed order, common keys, WiFi, modem, then work mode, decides which DHCP and onlyWhen flags
// each member sees.
CommandResult DeviceConfig::command() const {
    CommandResult out;
    Json command = Json::object();
    command["Command"] = "config";
    // The type of the device shown last decides the optional groups; it is not sent.
    const std::string& deviceType = text("DevType");
    add(*this, protocol::commonKeys(), command, out);

    if (protocol::carries(protocol::wifiGroup(), deviceType))
        add(*this, protocol::wifiGroup().keys, command, out);
    if (protocol::carries(protocol::modemGroup(), deviceType))
        add(*this, protocol::modemGroup().keys, command, out);

    if (const protocol::WorkMode* mode = protocol::findWorkMode(text("WorkMode")))
        add(*this, mode->keys, command, out);

    if (!out.invalid.empty())
        return out;
    std::string json = protocol::writeJson(command);
    // The shown text has its passwords masked, while the length line counts the bytes of the
    // unmasked text that is sent.
    out.lines.push_back(protocol::maskPasswords(json));
    out.lines.push_back(std::to_string(json.size()));
    out.text = std::move(json);
    return out;
}

} // namespace config
