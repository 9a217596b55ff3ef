#pragma once

#include <cstdint>
#include <string>

namespace protocol {

std::string configQuery();         // {"Command": "config"}
std::string restartCommand();      // {"Command": "reboot"}
std::string factoryResetCommand(); // {"Command": "reload"}
std::string upgradeCommand(std::int64_t major, std::int64_t minor);

} // namespace protocol
