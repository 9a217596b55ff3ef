/*
 * Checks and converts what a user types for a device record before any command is sent, and
 * derives clone, comparison and display rules from the same key tables. applyChanges and
 * checkRecord both go through describe, missingHome and checkedValue. A key must be known to
 * config's key list and to one of the protocol's key groups, and that group must be carried by the
 * record's device type or work mode. Its value must then convert to the member's wire kind and be
 * among the form's options. isSecret and shownValue share the masking rule of the diagnostic lines
 * by passing a one-key record through maskPasswords.
 */
#include "cli/records.h"

#include "config/keys.h"
#include "protocol/hextext.h"
#include "protocol/mask.h"
#include "protocol/workmodes.h"

#include <algorithm>
#include <map>
#include <optional>

namespace cli {

namespace {

using protocol::Json;
using protocol::MessageKey;
using protocol::ValueKind;

const config::KeyDef* keyFor(const std::string& key) {
    return config::findKey(key);
}

// Where a key that the command carries is described, and so when a record carries it.
enum class Home { Common, WiFi, Modem, Mode };

struct Described {
    MessageKey member;
    Home home;
};

// Searches the common keys, then the WiFi group, then the modem group, then each work mode in the
// order workModes gives, and returns the first match; a key listed in more than one place takes
// its home from the first, so a common key is never checked against a work mode.
std::optional<Described> describe(const std::string& key) {
    const auto in = [&](const std::vector<MessageKey>& keys) -> const MessageKey* {
        const auto it = std::find_if(keys.begin(), keys.end(),
                                     [&](const MessageKey& k) { return k.key == key; });
        return it == keys.end() ? nullptr : &*it;
    };
    if (const MessageKey* k = in(protocol::commonKeys()))
        return Described{*k, Home::Common};
    if (const MessageKey* k = in(protocol::wifiGroup().keys))
        return Described{*k, Home::WiFi};
    if (const MessageKey* k = in(protocol::modemGroup().keys))
        return Described{*k, Home::Modem};
    for (const protocol::WorkMode& mode : protocol::workModes())
        if (const MessageKey* k = in(mode.keys))
            return Described{*k, Home::Mode};
    return std::nullopt;
}

// An absent key and a value that is no string both give an empty text, so a record without DevType
// or WorkMode reads as an empty type or mode.
std::string textOf(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A mode name that findWorkMode does not know, the empty name included, carries no key.
bool modeCarries(const std::string& mode, const std::string& key) {
    const protocol::WorkMode* m = protocol::findWorkMode(mode);
    return m && std::any_of(m->keys.begin(), m->keys.end(),
                            [&](const MessageKey& k) { return k.key == key; });
}

// Turns typed text into the JSON kind the member has on the wire: for an Integer key "9600"
// becomes the number 9600, for a Flag "1" becomes true, and for StopBits "1.5" becomes the number
// 1.5 while other integer text becomes an integer. Each refusal names the key and the value as
// typed.
Json convert(const Change& c, const MessageKey& member) {
    const auto refuse = [&](const std::string& what) {
        return Refused(c.key + "=" + c.value + " refused: " + what);
    };
    switch (member.kind) {
    case ValueKind::Text:
        return c.value;
    case ValueKind::Integer:
    case ValueKind::KeepAlive:
        if (const auto v = protocol::parseIntText(c.value))
            return *v;
        throw refuse("not an integer");
    case ValueKind::Flag:
        if (c.value == "true" || c.value == "1")
            return true;
        if (c.value == "false" || c.value == "0")
            return false;
        throw refuse("not a flag (true, false, 1 or 0)");
    case ValueKind::Hex: {
        const auto bytes = protocol::hexByteCount(c.value);
        if (!bytes)
            throw refuse("not hexadecimal text (pairs of hex digits, blanks between pairs)");
        if (*bytes > protocol::maxHexBytes)
            throw refuse("longer than " + std::to_string(protocol::maxHexBytes) + " bytes");
        // The command carries hex text without its blanks.
        std::string packed = c.value;
        // For example "0A 1B" goes out as "0A1B".
        std::erase(packed, ' ');
        return packed;
    }
    case ValueKind::StopBits:
        if (c.value == "1.5")
            return 1.5;
        if (const auto v = protocol::parseIntText(c.value))
            return *v;
        throw refuse("not 1, 1.5 or 2");
    }
    // Reached only for a kind outside the cases above.
    throw refuse("unknown kind of value");
}

// Comma-separated list for refusal texts; an empty list gives an empty text.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& i : items)
        out += (out.empty() ? "" : ", ") + i;
    return out;
}

// Whether a record of work mode `mode` and device type `devType` carries the described key.
// Explains why not, or gives an empty text.
std::string missingHome(const std::string& key, const Described& d, const std::string& mode,
                        const std::string& devType) {
    if (d.home == Home::WiFi && !protocol::carries(protocol::wifiGroup(), devType))
        return key + ": the device type " + devType + " has no WiFi settings";
    if (d.home == Home::Modem && !protocol::carries(protocol::modemGroup(), devType))
        return key + ": the device type " + devType + " has no modem settings";
    // A Mode key is checked against the mode passed in, which applyChanges takes from the record
    // as already changed; a Common key passes every check here.
    if (d.home == Home::Mode && !modeCarries(mode, key))
        return key + ": the work mode " + mode + " has no such setting";
    return {};
}

// The value of one change as it goes on the wire, once the key is known to be carried.
Json checkedValue(const Change& c, const config::KeyDef& field, const MessageKey& member) {
    // Only keys that the masking rule treats as secret are checked, and only a value exactly equal
    // to the mask is refused.
    if (isSecret(c.key) && c.value == passwordMask)
        throw Refused(c.key + "=" + c.value + " refused: " + std::string(passwordMask) +
                      " is the mask shown in place of a password, not a password");
    // The kind is checked before the options, so text of the wrong kind is refused for its kind.
    Json value = convert(c, member);
    // The window's lists offer only these; a user there cannot pick anything else.
    if (!field.options.empty() &&
        std::find(field.options.begin(), field.options.end(), c.value) == field.options.end())
        throw Refused(c.key + "=" + c.value + " refused: not one of " + joined(field.options));
    return value;
}

} // namespace

// Works on a copy and returns it only when every change passes, so one refused change leaves
// nothing applied and `current` is never altered.
Json applyChanges(const Json& current, const std::vector<Change>& changes) {
    Json next = current;
    // The work mode first: it decides which of the other keys the record carries.
    std::vector<Change> ordered = changes;
    // Moves WorkMode changes to the front and keeps the rest in order: [A=1, WorkMode=M, B=2]
    // becomes [WorkMode=M, A=1, B=2], so A and B are checked against M.
    std::stable_partition(ordered.begin(), ordered.end(),
                          [](const Change& c) { return c.key == "WorkMode"; });
    // The device type comes from the record as it was, not from the changes.
    const std::string devType = textOf(current, "DevType");
    for (const Change& c : ordered) {
        const config::KeyDef* field = keyFor(c.key);
        // Checked before the unknown-key test, so a reported key gets its own reason.
        if (field && field->shownOnly)
            throw Refused(c.key + " is reported by the device and cannot be set");
        const std::optional<Described> d = describe(c.key);
        if (!d || !field)
            throw Refused("unknown key " + c.key);
        // The mode is read from `next`, so a mode change earlier in the ordered list already
        // applies.
        if (std::string why = missingHome(c.key, *d, textOf(next, "WorkMode"), devType);
            !why.empty())
            throw Refused(why);
        next[c.key] = checkedValue(c, *field, d->member);
    }
    // A new work mode brings its own keys, which the current record does not hold.
    const std::string mode = textOf(next, "WorkMode");
    // Only when the mode is known and differs from the current one: every Write step of that mode
    // needs its key in `next`, either held already or given as a change; if a new mode writes X
    // and Y and only X is given, the refusal names Y.
    if (const protocol::WorkMode* m = protocol::findWorkMode(mode);
        m && mode != textOf(current, "WorkMode")) {
        std::vector<std::string> missing;
        for (const protocol::FillStep& step : protocol::fillSteps(*m))
            if (step.op == protocol::FillOp::Write && !next.contains(std::string(step.key)))
                missing.emplace_back(step.key);
        if (!missing.empty())
            throw Refused("the work mode " + mode +
                          " needs these settings as well: " + joined(missing));
    }
    return next;
}

// Unlike applyChanges it does not stop at the first bad value; unknown keys, reported keys and
// keys the record does not carry are skipped and stay as they are. Each value is turned into text
// by fieldText and then converted as typed text would be, so a text "9600" for an Integer key
// comes out as the number 9600.
Json checkRecord(const Json& record) {
    Json out = record;
    const std::string mode = textOf(record, "WorkMode");
    const std::string devType = textOf(record, "DevType");
    std::vector<std::string> refused;
    for (const auto& [key, value] : record.items()) {
        const config::KeyDef* field = keyFor(key);
        const std::optional<Described> d = describe(key);
        if (!field || field->shownOnly || !d || !missingHome(key, *d, mode, devType).empty())
            continue;
        try {
            // fieldText may throw ProtocolError for a value it cannot render; that becomes a
            // refusal of this key only.
            out[key] = checkedValue({key, protocol::fieldText(value)}, *field, d->member);
        } catch (const protocol::ProtocolError& e) {
            refused.push_back(key + " refused: " + e.what());
        } catch (const Refused& e) {
            refused.push_back(e.what());
        }
    }
    // The reasons are joined with "; " in the order the record's items are visited.
    if (!refused.empty()) {
        std::string all;
        for (const std::string& r : refused)
            all += (all.empty() ? "" : "; ") + r;
        throw Refused(all);
    }
    return out;
}

// Built once, on the first call: MACAddr and LocalIP, then every shownOnly key in the order
// keyDefs gives.
const std::vector<std::string>& identityKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out = {"MACAddr", "LocalIP"};
        for (const config::KeyDef& k : config::keyDefs())
            if (k.shownOnly)
                out.push_back(k.key);
        return out;
    }();
    return keys;
}

// Starts from the source, then for each identity key takes the target's value, or removes the key
// where the target has none, so no identity value of the source is left.
Json cloneOnto(const Json& target, const Json& source) {
    Json out = source;
    for (const std::string& key : identityKeys()) {
        if (const auto it = target.find(key); it != target.end())
            out[key] = *it;
        else
            out.erase(key);
    }
    return out;
}

bool reportedOnly(const std::string& key) {
    const config::KeyDef* field = keyFor(key);
    return field && field->shownOnly;
}

// A placeholder value "-" is shown with secrets hidden; only a key that the masking rule replaces
// comes back as the mask, any other comes back as "-".
bool isSecret(const std::string& key) {
    return shownValue(key, Json("-"), false) == passwordMask;
}

// If either side is a boolean both are read as flags, so true matches 1; otherwise texts are
// compared, so 9600 matches "9600". If reading fails, the two JSON values must be exactly equal.
bool sameValue(const Json& a, const Json& b) {
    try {
        if (a.is_boolean() || b.is_boolean())
            return protocol::readFlag(a) == protocol::readFlag(b);
        return protocol::fieldText(a) == protocol::fieldText(b);
    } catch (const protocol::ProtocolError&) {
        return a == b;
    }
}

// Wraps the value in a one-key object, masks it through the serialised text and reads it back.
// Strings are shown without quotes, other values as JSON text, so the number 9600 shows as 9600.
std::string shownValue(const std::string& key, const Json& value, bool showSecrets) {
    Json one = Json::object();
    one[key] = value;
    // The one masking rule of every diagnostic line decides what counts as a secret.
    if (!showSecrets) {
        try {
            one = protocol::readJson(protocol::maskPasswords(protocol::writeJson(one)));
        } catch (const protocol::ProtocolError&) {
            return std::string(passwordMask); // a secret that is no text is hidden whole
        }
    }
    const Json& shown = one.at(key);
    return shown.is_string() ? shown.get<std::string>() : protocol::writeJson(shown);
}

} // namespace cli
