#pragma once

#include "protocol/json.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace protocol {

std::string configQuery();         // {"Command": "config"}
std::string restartCommand();      // {"Command": "reboot"}
std::string factoryResetCommand(); // {"Command": "reload"}
std::string upgradeCommand(std::int64_t major, std::int64_t minor);

// A firmware version number as typed: decimal integer text within 32 bits, which is what the
// devices read; nothing for any other text.
std::optional<std::int64_t> parseVersion(std::string_view text);
// Major versions 1 and 2 predate the upgrade function (V3.0): such an upgrade is never sent.
// 0 asks for the newest version; negative and later versions go out as given.
bool upgradeRefused(std::int64_t major);

// The longest datagram either program takes: a longer device answer is dropped unread.
inline constexpr std::size_t maxDatagram = 2048;

// The tool's own port, where device answers arrive, and the devices' port, where commands go.
inline constexpr std::uint16_t toolPort = 5003;
inline constexpr std::uint16_t devicePort = 5002;

// How long a device's answer becomes once it has taken a configuration command.
struct AnswerEstimate {
    std::size_t bytes = 0; // the answer's length in the wire layout
    std::string grownMost; // the command's member that adds the most bytes to it
};

// A device takes a configuration command into its record, setting each member the command
// carries and adding those its record lacks at the end, and from then on answers the query with
// that record. The estimate is `record` (the device's current record, without anything the
// tool added to it) with the members of `command` but "Command" applied that way, written in the
// wire layout, which is the layout of the devices' own answers.
AnswerEstimate answerAfter(const Json& record, const Json& command);

} // namespace protocol
