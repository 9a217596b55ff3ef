#pragma once

// The flood mode of the benchmark: for a given time any host on the network sends the tool as
// many datagrams as it can, device answers with ever new IDs mixed with junk; then one new
// device answers once. It measures the tool's memory and whether that device is listed soon.

#include "tools/bench_common.h"

namespace bench {

// The roles "flood-sender" and "flood-tool", and the controlling process.
int runFloodSender(const Options& o);
int runFloodTool(int argc, char* argv[], const Options& o);
int runFlood(int argc, char* argv[], Options o);

} // namespace bench
