#pragma once

#include "protocol/json.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// What the companion does to device records before anything is sent: the user's changes checked
// against the key descriptions and the form's options, a clone's identity, and how values are
// compared and shown.
namespace cli {

// A request that is understood but not carried out; nothing has been sent.
class Refused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Change {
    std::string key;
    std::string value; // as typed
};

// What is shown in place of a password; a device given it as a value would take it literally.
inline constexpr std::string_view passwordMask = "******";

// `current` with the changes applied, each value converted to the type its key has on the wire.
// Throws Refused for an unknown key, a key only reported by devices, a key that the record's
// work mode or device type does not carry, a value of the wrong kind, a value the form does not
// offer, a password that is the mask, and a new work mode whose own keys are not all given.
protocol::Json applyChanges(const protocol::Json& current, const std::vector<Change>& changes);

// `record` with every value that its work mode and device type carry checked as applyChanges
// checks a typed value, and converted the same way; other keys are kept as they are (the
// window does not send them). Throws Refused naming every value refused.
protocol::Json checkRecord(const protocol::Json& record);

// `source`'s settings with `target`'s identity and hardware facts: its ID, MAC and IP address,
// device type, versions and every other value a device only reports.
protocol::Json cloneOnto(const protocol::Json& target, const protocol::Json& source);

// The keys `cloneOnto` keeps from the target.
const std::vector<std::string>& identityKeys();

// True for a key that devices only report and that is never sent.
bool reportedOnly(const std::string& key);

// True for a key whose value is a password, by the masking rule of the diagnostic lines.
bool isSecret(const std::string& key);

// True when a device reporting `a` shows the value `b`: flags as flags (1 is true), everything
// else by its text (9600 is "9600").
bool sameValue(const protocol::Json& a, const protocol::Json& b);

// A value for one line of output; passwords as asterisks unless `showSecrets`.
std::string shownValue(const std::string& key, const protocol::Json& value, bool showSecrets);

} // namespace cli
