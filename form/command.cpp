// Reads the form into the configuration command. The members, their order, conversions and
// conditions come from the message description; each member's field from the field catalogue.

#include "form/fields.h"
#include "form/form.h"
#include "protocol/diag.h"
#include "protocol/json.h"
#include "protocol/mask.h"
#include "protocol/netvalues.h"
#include "protocol/workmodes.h"

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

using protocol::Guard;
using protocol::Json;
using protocol::MessageKey;
using protocol::ValueCheck;
using protocol::ValueKind;

// The KeepAlive value sent when the field's text does not parse as an integer.
constexpr std::int64_t defaultKeepAlive = 60;

// The text a text field or a drop-down list shows.
QString shown(const form::Fields& fields, const std::string& name) {
    // For a drop-down list this is ChoiceBox::text, which returns the placeholder when nothing is
    // selected, so a value outside the options is still read.
    return fields.kind(name) == form::FieldKind::Choice ? fields.choice(name).text()
                                                        : fields.text(name).get();
}

using Problem = form::InvalidValue::Problem;

// A parse failure throws InvalidValue with Problem::NotInteger, naming the field and the key.
std::int64_t integer(const QString& text, const std::string& name, std::string_view key) {
    if (const auto value = protocol::parseIntText(text.toStdString()))
        return *value;
    throw form::InvalidValue(name, Problem::NotInteger, std::string(key) + " is not an integer");
}

// Looks up the field that shows the member's key (which throws std::out_of_range when there is
// none) and turns its text into the member's JSON type.
Json convert(const form::Fields& fields, const MessageKey& m) {
    const std::string& name = fields.nameForKey(m.key);
    switch (m.kind) {
    case ValueKind::Text:
        return shown(fields, name).toStdString();
    case ValueKind::Integer:
        return integer(shown(fields, name), name, m.key);
    case ValueKind::Flag:
        return fields.check(name).get() == 1;
    case ValueKind::Hex:
        // Only spaces are removed, so "01 02 0A" becomes "01020A".
        return shown(fields, name).remove(QLatin1Char(' ')).toStdString();
    case ValueKind::StopBits: {
        const QString text = shown(fields, name);
        // "1.5" is the only value that becomes a non-integer number; "2" goes through integer()
        // and becomes 2.
        if (text == QStringLiteral("1.5"))
            return 1.5;
        return integer(text, name, m.key);
    }
    case ValueKind::KeepAlive: {
        const auto value = protocol::parseIntText(shown(fields, name).toStdString());
        // Never throws; an empty or non-numeric text becomes 60.
        return value ? *value : defaultKeepAlive;
    }
    }
    // Reached only for a kind value outside the listed cases.
    return nullptr;
}

// Throws InvalidValue naming the member when its value fails the member's check.
void verify(const form::Fields& fields, const MessageKey& m, const Json& value,
            const Json& command) {
    const auto fail = [&](Problem problem, const std::string& what) {
        throw form::InvalidValue(fields.nameForKey(m.key), problem,
                                 std::string(m.key) + " " + what);
    };
    // Reads DHCP from the members already added, so DHCP must come earlier in the member list than
    // the static address and mask; a missing DHCP counts as false.
    const bool dhcp = command.value("DHCP", false);
    switch (m.check) {
    case ValueCheck::None:
        return;
    case ValueCheck::StaticAddress:
        if (!dhcp && !protocol::isDottedQuad(value.get<std::string>()))
            fail(Problem::NotAddress, "is not an IPv4 address");
        return;
    case ValueCheck::StaticMask:
        if (!dhcp && !protocol::isNetMask(value.get<std::string>()))
            fail(Problem::NotNetMask, "is not a network mask");
        return;
    case ValueCheck::OptionalAddress:
        // An empty text passes; any other text must be a dotted quad.
        if (!value.get<std::string>().empty() && !protocol::isDottedQuad(value.get<std::string>()))
            fail(Problem::NotEmptyOrAddress, "is neither empty nor an IPv4 address");
        return;
    case ValueCheck::Host:
        if (!protocol::isHostText(value.get<std::string>()))
            fail(Problem::BadHostText, "holds a blank or a control character");
        return;
    case ValueCheck::Port:
        if (!protocol::isPort(value.get<std::int64_t>()))
            fail(Problem::PortRange, "is outside 0-65535");
        return;
    }
}

// Members are handled in list order; a member whose conversion or check fails is left out of the
// command altogether.
void add(const form::Fields& fields, const std::vector<MessageKey>& members, Json& command) {
    bool groupFailed = false;
    for (const MessageKey& m : members) {
        if (!m.onlyWhen.empty()) {
            const auto flag = command.find(std::string(m.onlyWhen));
            // The flag must already be in the command and be true, so the flag member has to come
            // earlier in the list.
            if (flag == command.end() || *flag != true)
                continue; // the field is not read at all
        }
        // Once one Group-guarded member fails, the later Group members in this same list are
        // skipped; the flag starts false on each call.
        if (m.guard == Guard::Group && groupFailed)
            continue;
        try {
            Json value = convert(fields, m);
            verify(fields, m, value, command);
            command[std::string(m.key)] = std::move(value);
        } catch (const std::exception& e) {
            // Unguarded members abort the whole command; guarded ones are only logged.
            if (m.guard == Guard::None)
                throw;
            diag::line(std::string("left out: ") + e.what());
            groupFailed = groupFailed || m.guard == Guard::Group;
        }
    }
}

} // namespace

std::string form::Form::devGetParama() {
    const form::Fields& f = fields();
    Json command = Json::object();
    command["Command"] = "config";
    // The type of the device shown last decides the optional groups; it is not sent.
    const std::string deviceType = f.text("devType").get().toStdString();
    add(f, protocol::commonKeys(), command);

    if (protocol::carries(protocol::wifiGroup(), deviceType))
        add(f, protocol::wifiGroup().keys, command);
    if (protocol::carries(protocol::modemGroup(), deviceType))
        add(f, protocol::modemGroup().keys, command);

    // The WorkMode value added by the common keys picks the mode's extra members; an unknown mode
    // adds none.
    if (const protocol::WorkMode* mode =
            protocol::findWorkMode(command["WorkMode"].get<std::string>()))
        add(f, mode->keys, command);

    const std::string text = protocol::writeJson(command);
    // Only the log copy has its passwords masked; the returned text keeps them.
    diag::line(protocol::maskPasswords(text));
    diag::line(std::to_string(text.size()));
    return text;
}
