#pragma once

#include "config/keys.h"
#include "protocol/json.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

// A value the configuration command cannot carry: its key and why.
struct InvalidValue {
    enum class Problem {
        NotInteger,
        NotAddress,        // a static address that is no IPv4 address
        NotNetMask,        // a static network mask that is none
        NotEmptyOrAddress, // an optional address
        BadHostText,       // a host name with a blank or control character
        PortRange,         // a port outside 0-65535
    };
    std::string key;
    Problem problem;
    std::string what; // the diagnostic text: "LocalPort is not an integer"
};

// What a fill came to. The diagnostic lines are in the order they are due.
struct FillResult {
    std::vector<std::string> lines;
    // False when a basic value could not be shown; lines.front() says which. The fill went on.
    bool basicComplete = true;
    // Why the fill stopped before its end, if it did; no line is due for it here.
    std::optional<std::string> failure;
};

// The configuration command, or the values it cannot carry.
struct CommandResult {
    std::optional<std::string> text; // the JSON text, when every value can be sent
    std::vector<InvalidValue> invalid;
    // Lines for members left out, then (when built) the command with its passwords masked and
    // its length. Nothing after the first invalid value.
    std::vector<std::string> lines;
};

// What a hex key's check came to; a rejected value has been emptied.
struct HexResult {
    enum class Verdict {
        Valid,
        Rejected,         // the user is told what hex text is taken
        RejectedSilently, // emptied without a word
    };
    Verdict verdict = Verdict::Valid;
    std::vector<std::string> lines;
};

// One device's configuration as the form shows it: a value for each record key of keyDefs()
// (text for text and choice keys, on or off for flags), which keys are enabled, and whether the
// last fill showed its whole record. The operations are those of the form, without widgets;
// their outcomes are values. Unknown keys throw std::out_of_range naming the key, so a typo in a
// table fails loudly.
class DeviceConfig {
  public:
    // Every key at its initial value and state.
    DeviceConfig();

    // Text and choice keys.
    const std::string& text(std::string_view key) const;
    void setText(std::string_view key, std::string value);
    // Flag keys.
    bool flag(std::string_view key) const;
    void setFlag(std::string_view key, bool on);
    bool isEnabled(std::string_view key) const;

    // True when the last fill showed every value of its record. A configuration left half-filled
    // holds another device's values in the keys it did not reach; it must not be written.
    bool fillComplete() const { return complete; }
    // True when the user changed a value since the last fill or markWritten(): those edits would
    // be lost to the next fill.
    bool holdsEdits() const { return edited; }
    void noteUserEdit() { edited = true; }
    // The values were sent to the device: nothing is lost when its answer is filled in.
    void markWritten() { edited = false; }

    // Shows a device record: the basic values, the work mode's, the WiFi and modem groups by the
    // device type, then the enable rules. A broken basic value is reported and skipped; any
    // other failure stops the fill where it is.
    FillResult fill(const protocol::Json& record);

    // Whether `key` drives an enable rule when the user picks or clicks it (the work mode, the
    // registration option, the six feature flags).
    static bool hasRule(std::string_view key);
    // Runs the rule of `key`; returns its diagnostic lines.
    std::vector<std::string> applyRule(std::string_view key);
    // Runs every rule, as after a fill.
    std::vector<std::string> refreshEnabled();

    // The configuration command from the values held now.
    CommandResult command() const;

    // Whether `key` holds hexadecimal text that is checked when the user leaves it.
    static bool isHexKey(std::string_view key);
    // Checks a hex key's value; empties it when it is rejected.
    HexResult checkHex(std::string_view key);

  private:
    struct Value {
        ValueType type;
        std::string text;
        bool on = false;
        bool enabled = true;
    };
    Value& value(std::string_view key);
    const Value& value(std::string_view key) const;
    void setEnabled(std::string_view key, bool enabled) { value(key).enabled = enabled; }
    void clear(std::string_view key);
    void write(std::string_view key, const protocol::Json& record);

    // One step of a fill.
    enum class Do {
        Write,        // its value from the record
        GuardedWrite, // as Write; a failure skips the rest of the guarded run
        Enable,
        Disable,
        Clear,        // empty text, or off
        GroupFollows, // disabled when "GroupEnable" is off
    };
    struct Step {
        Do what;
        std::string_view key;
    };
    void run(const std::vector<Step>& steps, const protocol::Json& record,
             std::vector<std::string>& lines);
    std::vector<Step> modeSteps(std::string_view mode) const;

    std::map<std::string, Value, std::less<>> values;
    bool complete = false;
    bool edited = false;
};

} // namespace config
