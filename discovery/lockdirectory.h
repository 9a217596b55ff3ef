#pragma once

// Where the adapter locks live: one implementation file per platform (lockdirectory_posix.cpp,
// lockdirectory_windows.cpp).

#include <QString>

namespace discovery {

// The folder for the lock files, the same for every program of this user; it exists.
QString lockDirectory();

} // namespace discovery
