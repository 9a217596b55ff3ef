#pragma once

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

} // namespace protocol
