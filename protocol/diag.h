#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

namespace diag {

// Prints one diagnostic line on standard output. Safe from any thread; lines keep the order in
// which they were given. One writer thread writes them, so a caller never waits for standard
// output: when it stalls, lines gather up to a bound (16 MiB), and beyond it they are dropped and
// a line in their place says how many. Unbuffered, each line goes to the writer at once;
// buffered, lines wait for flush(), so that a burst of work costs one write instead of one per
// line. Control characters in `text` are written escaped (protocol::escapeControls), so that
// no line can steer the terminal or pass for two.
void line(std::string_view text);

// Buffering is for a program with an event loop that flushes at the end of each turn.
void setBuffered(bool buffered);
// Hands the lines waiting in the buffer to the writer; does not wait for them to be written.
void flush();
// Flushes and waits up to `timeout` until everything is written; false when the time ran out.
// The end of the program does this with 2 s.
bool drain(std::chrono::milliseconds timeout);

// Test seam: the bound in bytes on the lines waiting for the writer. Returns the one it replaces.
std::size_t setLimit(std::size_t bytes);

// Counts repeated events for a line that says how many, at most once a second: a flood of them
// must not flood the output as well. Not thread-safe; guard it like the events it counts.
class Tally {
  public:
    void add() { ++count; }
    // The count to report now, and the tally starts again; 0 when there is nothing to report or
    // the last report is less than a second ago, unless `regardless`.
    std::size_t due(bool regardless = false);

  private:
    std::size_t count = 0;
    std::chrono::steady_clock::time_point last{};
};

// Test seam: while a sink is set, lines go to it instead of standard output (called under the
// same lock, one line at a time, escaped as they would be written). Returns the sink it replaces.
using Sink = std::function<void(std::string_view line)>;
Sink setSink(Sink sink);

} // namespace diag
