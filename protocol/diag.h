#pragma once

#include <functional>
#include <string_view>

namespace diag {

// Prints one diagnostic line on standard output. Safe from any thread; lines keep the order in
// which they were given. Unbuffered, each line is written and flushed at once; buffered, lines
// wait for flush(), so that a burst of work costs one write instead of one per line.
void line(std::string_view text);

// Buffering is for a program with an event loop that flushes at the end of each turn.
void setBuffered(bool buffered);
// Writes the lines waiting in the buffer and flushes standard output.
void flush();

// Test seam: while a sink is set, lines go to it instead of standard output (called under the
// same lock, one line at a time). Returns the sink it replaces.
using Sink = std::function<void(std::string_view line)>;
Sink setSink(Sink sink);

} // namespace diag
