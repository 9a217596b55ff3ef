#pragma once

#include <string_view>

namespace diag {

// Prints one diagnostic line on standard output and flushes it. Safe from any thread.
void line(std::string_view text);

} // namespace diag
