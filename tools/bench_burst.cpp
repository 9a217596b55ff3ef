// Measures how the window takes a burst of device answers, against a floor: a bare receiver that
// only drains the socket and parses each answer. Both take the same burst in the same run, each
// in a process of its own (so that each has its own memory figures), one after the other. As
// root the answers cross a veth link from a peer network namespace; otherwise loopback.
//
// Usage: snc-bench-burst [--devices N] [--user NAME] [--rmem-max BYTES] [--loopback] > /dev/null
//        snc-bench-burst --flood [SECONDS] [--ids N] [--rss-cap MIB] [--loopback] > /dev/null
//        snc-bench-burst --every-query [--devices N] [--user NAME] [--rmem-max BYTES] > /dev/null
//        snc-bench-burst --windows EXE [--devices N] [--rmem-max BYTES] > /dev/null
// With --windows the floor and the tool are the Windows build's (EXE, snc-bench-burst.exe from
// bench_burst_windows.cpp), run under wine in the tool's namespace; the sender stays this one.
// Results go to standard error; standard output carries the tool's diagnostic lines. The exit
// status is 0 when the tool listed all N devices; for the flood mode (bench_flood.h) and the
// every-query mode (bench_rounds.h), when it met its targets.
//
// The program re-executes itself in the roles "floor", "tool" and "sender", "flood-tool" and
// "flood-sender", or "query-tool" and "answerer" (--role); see bench_common.h for how roles
// report.
#include "app/window.h"
#include "discovery/udpsearch.h"
#include "protocol/json.h"
#include "tools/bench_common.h"
#include "tools/bench_flood.h"
#include "tools/bench_rounds.h"
#include "tools/virtualdevice_core.h"

#include <QCoreApplication>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace bench;

constexpr int receiveBuffer = 4 * 1024 * 1024; // what the tool asks for
constexpr auto floorQuiet = 2s;

// ---- roles --------------------------------------------------------------------------------

// Back-to-back answers, distinct devices, built before the clock starts.
int runSender(const Options& o) {
    std::vector<std::string> answers;
    answers.reserve(std::size_t(o.devices));
    for (int i = 0; i < o.devices; ++i)
        answers.push_back(protocol::writeJson(vdev::builtInRecord(
            o.idPrefix + std::to_string(i), o.senderIp, "UDPServer", "SNC-100")));
    const int fd = boundSocket(o.senderIp, 0);
    if (fd < 0)
        return fail("sender cannot bind " + o.senderIp + ": " + std::strerror(errno));
    const sockaddr_in to = socketAddress(o.toolIp, answerPort);
    int failed = 0;
    const long long first = now();
    for (const std::string& a : answers)
        if (::sendto(fd, a.data(), a.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) <
            0)
            ++failed;
    const long long last = now();
    report("done", {{"first", first},
                    {"last", last},
                    {"failed", failed},
                    {"bytes", static_cast<long long>(answers[0].size())}});
    return 0;
}

// Drains whatever has arrived, then parses it, until all answers are in or none come any more.
int runFloor(const Options& o) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int size = receiveBuffer;
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    // No address reuse: a bind that fails shows someone else is taking the answers.
    const sockaddr_in sa = socketAddress(o.toolIp, answerPort);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0)
        return fail("floor cannot bind " + o.toolIp + ":" + std::to_string(answerPort) + ": " +
                    std::strerror(errno));
    report("ready", {{"rss", statusField("VmRSS")}});
    const long long cpuBefore = cpuTime();

    constexpr unsigned batch = 64;
    std::vector<char> buffers(batch * discovery::Endpoint::maxDatagram);
    std::vector<iovec> iov(batch);
    std::vector<mmsghdr> msgs(batch);
    for (unsigned i = 0; i < batch; ++i) {
        iov[i] = {buffers.data() + i * discovery::Endpoint::maxDatagram,
                  discovery::Endpoint::maxDatagram};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    int received = 0;
    int parsed = 0; // answers of this burst
    long long lastParse = 0;
    std::vector<std::string> drained;
    while (parsed < o.devices) {
        pollfd p{fd, POLLIN, 0};
        const auto wait = received == 0 ? firstAnswerWait : floorQuiet;
        if (::poll(&p, 1, int(std::chrono::milliseconds(wait).count())) <= 0)
            break;
        drained.clear();
        for (;;) {
            const int n = ::recvmmsg(fd, msgs.data(), batch, MSG_DONTWAIT, nullptr);
            if (n <= 0)
                break;
            for (int i = 0; i < n; ++i)
                drained.emplace_back(static_cast<const char*>(iov[i].iov_base), msgs[i].msg_len);
        }
        parsed += countOurs(drained, o.idPrefix);
        received += int(drained.size());
        if (!drained.empty())
            lastParse = now();
    }
    report("done", {{"parsed", parsed},
                    {"at", lastParse},
                    {"cpu", cpuTime() - cpuBefore},
                    {"drops", socketDrops(o.toolIp, answerPort)},
                    {"hwm", statusField("VmHWM")}});
    return 0;
}

// ---- the controlling process ----------------------------------------------------------------

struct Run {
    std::string error;
    Fields ready;  // the receiver before the burst
    Fields sender; // first and last send
    Fields done;   // the receiver's result
};

// The receiver `role` in a process of its own: this program, or with --windows the Windows
// build's under wine, reporting on its standard error. Wine's server makes the sockets, so one
// left from an earlier run, in a namespace gone since, is stopped and a new one started in the
// tool's namespace, its output going nowhere.
Child receiverFor(const Setup& s, const char* role) {
    if (s.options.windows.empty())
        return Child(s.self, roleArgs(s, role), s.toolNs, s.toolAs);
    std::vector<std::string> args = {
        "-c",
        "/usr/lib/wine/wineserver -k 2>/dev/null; WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= "
        "/usr/lib/wine/wine64 wineboot -u </dev/null >/dev/null 2>&1 3>&-; "
        "exec \"$@\" 2>&3 >/dev/null 3>&-",
        "bash", SNC_WINE_RUN, s.options.windows};
    for (std::string& a : roleArgs(s, role))
        args.push_back(std::move(a));
    return Child("/bin/bash", args, s.toolNs, s.toolAs);
}

// One receiver takes one burst: it starts, says it is ready, the sender sends, it reports.
Run measure(const Setup& s, const char* role) {
    Run run;
    Child receiver = receiverFor(s, role);
    const auto ready = receiver.next(120s);
    // A receiver under wine has a clock of its own: its time at the ready line is taken for
    // ours at its arrival (late by the time the line takes to come, well under a millisecond).
    const long long clockOffset =
        ready && !s.options.windows.empty() ? now() - fieldsOf(*ready)["clock"] : 0;
    if (!ready || !ready->starts_with("ready ")) {
        run.error = failure(ready, receiver);
        return run;
    }
    run.ready = fieldsOf(*ready);
    Child sender(s.self, roleArgs(s, "sender"), s.peerNs);
    const auto sent = sender.next(120s);
    if (!sent || !sent->starts_with("done ")) {
        run.error = "sender: " + failure(sent, sender);
        return run;
    }
    run.sender = fieldsOf(*sent);
    sender.stop(10s);
    // The tool ends on its own once all are listed or nothing changed for a while.
    const auto done = receiver.next(30min);
    if (!done || !done->starts_with("done ")) {
        run.error = failure(done, receiver);
        return run;
    }
    run.done = fieldsOf(*done);
    run.done["at"] += clockOffset;
    receiver.stop(10s);
    return run;
}

int runBench(int argc, char* argv[], Options o) {
    QCoreApplication app(argc, argv); // the namespace fixture runs `ip` through QProcess
    prepareController();
    Setup s{o, std::filesystem::read_symlink("/proc/self/exe").string(), {}, {}, {}, {}};
    std::string receivers;
    if (!chooseUser(s, receivers)) {
        std::fprintf(stderr, "%s\n", receivers.c_str());
        return 2;
    }
    const RmemMax limit(o.rmemMax);
    if (!limit.ok()) {
        std::fprintf(stderr, "cannot set net.core.rmem_max to %lld\n", o.rmemMax);
        return 1;
    }
    const Network network(s);

    std::fprintf(stderr,
                 "burst of %d answers over %s; floor and tool run as %s; %s; %u cores; load "
                 "average %s; tool drawn on Qt platform %s%s\n",
                 o.devices, s.network.c_str(), receivers.c_str(), limit.text().c_str(),
                 std::thread::hardware_concurrency(), loadAverage().c_str(),
                 std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "default",
                 o.windows.empty() ? "" : "; floor and tool: the Windows build under wine");

    const Run floor = measure(s, "floor");
    const Run tool = interrupted ? Run{"interrupted", {}, {}, {}} : measure(s, "tool");

    // How the burst went out and what taking it cost in CPU time.
    const auto costs = [](const Run& r) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "CPU %.1f ms; sent in %.1f ms, %lld sends failed, %s dropped by a full "
                      "receive buffer",
                      ms(r.done.at("cpu")), ms(r.sender.at("last") - r.sender.at("first")),
                      r.sender.at("failed"),
                      r.done.at("drops") < 0 ? "unknown how many"
                                             : std::to_string(r.done.at("drops")).c_str());
        return std::string(text);
    };
    double floorMs = 0;
    if (floor.error.empty()) {
        floorMs = ms(floor.done.at("at") - floor.sender.at("first"));
        std::fprintf(stderr,
                     "floor: %lld of %d answers (%lld bytes each) parsed by %.1f ms after the "
                     "first send (%s); peak RSS %.1f MiB, %.1f MiB before the burst\n",
                     floor.done.at("parsed"), o.devices, floor.sender.at("bytes"), floorMs,
                     costs(floor).c_str(), mib(floor.done.at("hwm")), mib(floor.ready.at("rss")));
    } else {
        std::fprintf(stderr, "floor: failed: %s\n", floor.error.c_str());
    }
    if (!tool.error.empty()) {
        std::fprintf(stderr, "tool: failed: %s\n", tool.error.c_str());
        return interrupted ? 130 : 1;
    }
    const long long listed = tool.done.at("listed");
    const double toolMs = listed ? ms(tool.done.at("at") - tool.sender.at("first")) : 0;
    const double gapMs = ms(tool.done.at("gap"));
    const double peak = mib(tool.done.at("hwm"));
    std::fprintf(stderr,
                 "tool: %lld of %d listed by %.1f ms after the first send (%s); longest "
                 "event-loop gap %.1f ms; peak RSS %.1f MiB, %.1f MiB before the burst\n",
                 listed, o.devices, toolMs, costs(tool).c_str(), gapMs, peak,
                 mib(tool.ready.at("rss")));
    if (const long long others = tool.done.at("rows") - listed; others > 0)
        std::fprintf(stderr,
                     "tool: also %lld rows of devices not in the burst (someone else "
                     "answers to the same address)\n",
                     others);
    if (floorMs > 0)
        std::fprintf(stderr, "ratio tool/floor: %.1f\n", toolMs / floorMs);
    std::fprintf(stderr,
                 "targets: all listed %s, ratio at most 3 %s, gap at most 100 ms %s, "
                 "peak RSS under 150 MiB %s\n",
                 listed == o.devices ? "met" : "MISSED",
                 floorMs <= 0            ? "unknown"
                 : toolMs / floorMs <= 3 ? "met"
                                         : "MISSED",
                 gapMs <= 100 ? "met" : "MISSED", peak < 150 ? "met" : "MISSED");
    return listed == o.devices ? 0 : 1;
}

int usage() {
    std::fprintf(stderr, "usage: snc-bench-burst [--devices N] [--user NAME] [--rmem-max BYTES] "
                         "[--loopback] > /dev/null\n"
                         "       snc-bench-burst --windows EXE [--devices N] [--rmem-max BYTES] "
                         "> /dev/null\n"
                         "       snc-bench-burst --flood [SECONDS] [--ids N] [--rss-cap MIB] "
                         "[--loopback] "
                         "> /dev/null\n"
                         "       snc-bench-burst --every-query [--devices N] [--user NAME] "
                         "[--rmem-max BYTES] > /dev/null\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    bench::Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--loopback")
            o.loopback = true;
        else if (arg == "--devices" && hasValue)
            o.devices = std::atoi(argv[++i]);
        else if (arg == "--flood")
            o.floodSeconds = hasValue && std::isdigit(static_cast<unsigned char>(argv[i + 1][0]))
                                 ? std::atoi(argv[++i])
                                 : 30;
        else if (arg == "--every-query")
            o.everyQuery = true;
        else if (arg == "--rmem-max" && hasValue)
            o.rmemMax = std::atoll(argv[++i]);
        else if (arg == "--user" && hasValue)
            o.user = argv[++i];
        else if (arg == "--rss-cap" && hasValue)
            o.rssCapMib = std::atoll(argv[++i]);
        else if (arg == "--ids" && hasValue)
            o.floodIds = std::atoll(argv[++i]);
        else if (arg == "--role" && hasValue)
            o.role = argv[++i];
        else if (arg == "--tool-ip" && hasValue)
            o.toolIp = argv[++i];
        else if (arg == "--sender-ip" && hasValue)
            o.senderIp = argv[++i];
        else if (arg == "--id-prefix" && hasValue)
            o.idPrefix = argv[++i];
        else if (arg == "--windows" && hasValue)
            o.windows = std::filesystem::absolute(argv[++i]).string();
        else
            return usage();
    }
    if (o.devices <= 0 || o.floodSeconds < 0 || o.rssCapMib <= 0 || o.floodIds < 0 ||
        o.rmemMax < 0 || (o.everyQuery && o.floodSeconds > 0) ||
        (!o.windows.empty() && (o.everyQuery || o.floodSeconds > 0 || !o.user.empty())))
        return usage();
    if (o.role == "sender")
        return runSender(o);
    if (o.role == "floor")
        return runFloor(o);
    if (o.role == "tool")
        return runBurstTool(argc, argv, o);
    if (o.role == "flood-sender")
        return bench::runFloodSender(o);
    if (o.role == "flood-tool")
        return bench::runFloodTool(argc, argv, o);
    if (o.role == "answerer")
        return bench::runAnswerer(o);
    if (o.role == "query-tool")
        return bench::runQueryTool(argc, argv, o);
    if (!o.role.empty())
        return usage();
    if (o.everyQuery)
        return bench::runEveryQuery(argc, argv, o);
    return o.floodSeconds > 0 ? bench::runFlood(argc, argv, o) : runBench(argc, argv, o);
}
