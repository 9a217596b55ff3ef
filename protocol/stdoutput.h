#pragma once

// The operating system's side of the diagnostic writer: one implementation file per platform
// (stdoutput_posix.cpp, stdoutput_windows.cpp).

#include <string_view>

namespace diag::stdoutput {

// Prepares the calling thread, the writer, so that a standard output whose reader is gone makes
// its writes fail instead of ending the program. Where the system lets a thread do so, the writer
// also yields to the program's other threads when the CPU is short.
void prepareWriter();

// Writes all of `text` to standard output, as bytes; false when it cannot take it.
bool writeAll(std::string_view text);

} // namespace diag::stdoutput
