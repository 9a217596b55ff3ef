#pragma once

#include "protocol/json.h"

#include <string_view>
#include <vector>

// One description of the device messages' optional parts: the twelve work modes with the keys
// each carries, and the WiFi and modem keys that a device type adds. The form's fill, the
// configuration command, the enable rules and the virtual device all read it, so a key or a mode
// is added here once.
namespace protocol {

// How a form value becomes a command member.
enum class ValueKind {
    Text,      // the text as it is
    Integer,   // decimal integer text
    Flag,      // check-box state
    Hex,       // hex text without its spaces
    StopBits,  // 1.5, or an integer
    KeepAlive, // an integer, 60 when the text is none
};

// What a failed conversion does to the command.
enum class Guard {
    None,  // fails the whole command
    Own,   // leaves this member out
    Group, // leaves this member and the rest of its guarded run out
};

// What a value must be for the device to stay reachable; a failed check fails the command.
enum class ValueCheck {
    None,
    StaticAddress,   // dotted-quad IPv4 unless "DHCP" is on
    StaticMask,      // contiguous dotted-quad mask unless "DHCP" is on
    OptionalAddress, // empty or dotted-quad IPv4
    Host,            // no blanks, no control characters
    Port,            // 0 to 65535
};

struct MessageKey {
    std::string_view key;
    ValueKind kind = ValueKind::Text;
    Guard guard = Guard::None;
    std::string_view onlyWhen = {}; // sent only when this flag member, added before, is true
    ValueCheck check = ValueCheck::None;
    Json sample = nullptr; // what a fresh device reports
};

// One step of showing a record's mode keys.
enum class FillOp {
    Write,         // its value from the record; a missing key ends the fill
    OptionalWrite, // as Write, but a failure skips the rest of the optional run only
    Enable,        // the key becomes editable
    GroupFollows,  // disabled when "GroupEnable" is off
};

struct FillStep {
    FillOp op;
    std::string_view key;
};

struct WorkMode {
    std::string_view name;                 // also the "WorkMode" value on the wire
    std::vector<MessageKey> keys;          // command members in wire order
    std::vector<FillStep> fill;            // empty: write each key in wire order
    std::vector<std::string_view> enables; // of modeKeys(), the keys this mode switches on
    bool brokerRemote = false;             // the remote host and port are the maker's broker
};

// The twelve modes, in the order the work-mode list offers them.
const std::vector<WorkMode>& workModes();
// The mode of that exact name (letter case included), or none.
const WorkMode* findWorkMode(std::string_view name);
// The keys whose enabled state the work mode decides.
const std::vector<std::string_view>& modeKeys();
// The fill steps of a mode: its own, or a Write of each key in wire order.
std::vector<FillStep> fillSteps(const WorkMode& mode);

// The members every configuration command carries, in wire order.
const std::vector<MessageKey>& commonKeys();

// Keys a device type adds when its "DevType" contains one of the markers (letter case included).
struct TypeGroup {
    std::vector<std::string_view> markers;
    std::vector<MessageKey> keys;         // sent back in the command, wire order
    std::vector<MessageKey> reportedOnly; // reported by the device, never sent
};
const TypeGroup& wifiGroup();
const TypeGroup& modemGroup();
bool carries(const TypeGroup& group, std::string_view devType);

} // namespace protocol
