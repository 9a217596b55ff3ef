#pragma once

// Where the adapter locks live: one implementation file per platform (lockdirectory_posix.cpp,
// lockdirectory_windows.cpp).

#include <optional>
#include <string>

namespace discovery {

// The folder for the lock files, the same for every program of this user, made when missing and
// of this user alone; nothing, and the reason in `why`, when there is none.
std::optional<std::string> lockDirectory(std::string& why);

#ifndef _WIN32
// The checks behind lockDirectory() on POSIX systems, where the fallback lies in a directory
// that every user may write to.

// The directory for the lock files: `runtime`, the user's runtime directory, or when there is
// none (empty) or it fails the check below, "serial-net-config-UID" in `temp`, made when
// missing. Since every user may write to `temp`, another user could make that directory first,
// or a link of that name, and so hold or fake this user's locks: a directory is taken only when
// ownDirectory() finds nothing wrong with it. Nothing, and the reason in `why`, when neither
// directory can be had.
std::optional<std::string> directoryFor(const std::string& runtime, const std::string& temp,
                                        std::string& why);

// Makes `path` a directory with mode 0700 when nothing is there, then checks it: a directory, no
// link, owned by the effective user, and no access for anyone else. What is wrong with it, or an
// empty text.
std::string ownDirectory(const std::string& path);
#endif

} // namespace discovery
