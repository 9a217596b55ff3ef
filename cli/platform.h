#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The companion's calls into the operating system: its console and its file access. One
// implementation file per platform (platform_posix.cpp, platform_windows.cpp), so that another
// system needs only another body for these functions.
namespace cli::platform {

// Makes the console, if any, show the program's UTF-8 output as such.
void prepareConsole();

// True when standard input is a terminal (a console on Windows), where a person may answer.
bool inputIsTerminal();

// The most a record or password file may hold. A device record fits in one 2,048-byte datagram;
// saved with indentation and escapes it stays far below this.
inline constexpr std::size_t maxInputFile = 64 * 1024;

// A file's text, or why it could not be had.
struct FileText {
    std::optional<std::string> text;
    std::string error; // when there is no text
};

// The contents of the regular file at `path` (a link to one is followed), at most `maxBytes`.
// Refuses, without waiting, anything else: a FIFO, a device, a directory, a larger file.
FileText readSmallFile(const std::string& path, std::size_t maxBytes);

// Why `path` cannot be replaced by a new file (it is a link, a FIFO, a directory or anything but
// a regular file, or its directory is missing), or an empty text.
std::string unreplaceable(const std::string& path);

// Replaces the file at `path` with one holding `bytes`, readable by the owner alone (mode 0600;
// on Windows an access list naming the current user alone): the bytes go to a new file of this
// process in the same directory, which is synced and then renamed over `path`, so that `path`
// holds either its old contents or all the new ones and never leads anywhere else. Returns why it
// failed, or an empty text; nothing is left behind after a failure.
std::string replaceFile(const std::string& path, std::string_view bytes);

} // namespace cli::platform
