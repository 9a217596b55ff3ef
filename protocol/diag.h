#pragma once

#include <functional>
#include <string_view>

namespace diag {

// Prints one diagnostic line on standard output and flushes it. Safe from any thread.
void line(std::string_view text);

// Test seam: while a sink is set, lines go to it instead of standard output (called under the
// same lock, one line at a time). Returns the sink it replaces.
using Sink = std::function<void(std::string_view line)>;
Sink setSink(Sink sink);

} // namespace diag
