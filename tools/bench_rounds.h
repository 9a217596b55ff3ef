#pragma once

// The every-query mode of the benchmark: N devices answer every configuration query the tool
// sends, each time all at once, as often as it asks; the tool is refreshed once and may run as
// an ordinary user with a small net.core.rmem_max. It measures, for each query, the answers
// received and dropped by a full receive buffer, and the time from the refresh to the last
// device listed.

#include "tools/bench_common.h"

namespace bench {

// The roles "answerer" and "query-tool", and the controlling process.
int runAnswerer(const Options& o);
int runQueryTool(int argc, char* argv[], const Options& o);
int runEveryQuery(int argc, char* argv[], Options o);

} // namespace bench
