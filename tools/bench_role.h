#pragma once

// What a benchmark role needs, on Linux and on Windows: the options, the reports to the
// controlling process, this process's clock and costs, and the tool's window. Each role reports
// one line of `word key=value...` each.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

class QAbstractItemModel;
class QApplication;
class MainWindow;

namespace bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint16_t answerPort = 5003; // where devices send their answers to the tool
constexpr int reportFd = 3;

struct Options {
    int devices = 10000;
    int floodSeconds = 0; // above 0: the flood mode, for this long
    // The flood mode's tool ends itself once its RSS passes this, to spare a shared machine.
    long long rssCapMib = 4096;
    // Above 0: the flood's device answers cycle through this many IDs instead of ever new ones,
    // so that the list does not reach its bound.
    long long floodIds = 0;
    bool loopback = false;
    // The every-query mode: devices answer each query the tool sends, as often as it asks.
    bool everyQuery = false;
    // Above 0: net.core.rmem_max for the run, the old value restored after it.
    long long rmemMax = 0;
    // The user the tool runs as, when not the one that runs the benchmark (needs root).
    std::string user;
    std::string role;
    std::string toolIp = "127.0.0.77";
    std::string senderIp = "127.0.0.78";
    // Starts every device ID of the run; unique to the run, so that answers from anyone else
    // on the same addresses (loopback is shared) are told apart.
    std::string idPrefix = "BENCH-";
    // The Windows build's benchmark program: the floor and the tool run under wine.
    std::string windows;
};

// Steady-clock time in ns: one clock for every process, whichever namespace it is in. Under wine
// the clock is another one: the controlling process maps it onto its own (see the ready line's
// "clock" field).
long long now();

// A number from /proc/self/status: "VmRSS" or "VmHWM" in kB, "Threads". VmHWM is this image's
// own peak, unlike ru_maxrss, which keeps the peak of the process before exec.
long long statusField(const std::string& key);

// CPU time this process has used, in ns: on a busy machine it varies less than the wall clock.
long long cpuTime();

// Datagrams the kernel dropped for a full receive buffer, summed over the sockets of this
// network namespace bound to (ip, port): the last column of /proc/net/udp. -1 on Windows, which
// keeps no such count.
long long socketDrops(const std::string& ip, std::uint16_t port);

// On descriptor 3; on Windows on standard error.
void report(const std::string& line);
// `word key=value...`
void report(const std::string& word,
            std::initializer_list<std::pair<const char*, long long>> values);
// Reports `fail why`; returns the role's exit status.
int fail(const std::string& why);

// How many of `answers` parse as device records whose "DevID" starts with `idPrefix`: what a
// floor receiver does with each answer.
int countOurs(const std::vector<std::string>& answers, const std::string& idPrefix);

// ---- the tool's role ----------------------------------------------------------------------

// Makes ready for the real window in this process: diagnostic lines written once per event-loop
// turn, as the tool's own program does, and `toolIp` as the only adapter.
void prepareTool(QApplication& app, const std::string& toolIp);

// The model of the window's device list, found by name whatever kind of view shows it; none
// (and `why`) when the window has no endpoint or no such list.
QAbstractItemModel* deviceModel(MainWindow& w, const std::string& toolIp, std::string& why);

// The burst mode's tool role: the real window, its adapter pointed at the tool's address, until
// it lists o.devices answers or nothing changes for a while.
int runBurstTool(int argc, char* argv[], const Options& o);

// A receiver that has taken nothing for this long takes nothing more; the first answer may wait
// for the sender to build the burst.
inline constexpr auto firstAnswerWait = 30s;

} // namespace bench
