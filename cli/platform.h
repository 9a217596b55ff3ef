#pragma once

// The operating system's side of serial-net-cli: one implementation file per platform
// (platform_posix.cpp, platform_windows.cpp).

#include <optional>
#include <string>
#include <string_view>

namespace cli::platform {

// Makes the console, if any, show the program's UTF-8 output as such.
void prepareConsole();

// True when standard input is a terminal (a console on Windows), where a person may answer.
bool inputIsTerminal();

// Writes `text` as the file `path`, readable by the current user alone from the moment it
// exists; never through a link. Returns the reason when it could not.
std::optional<std::string> writePrivateFile(const std::string& path, std::string_view text);

} // namespace cli::platform
