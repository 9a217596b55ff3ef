// The burst benchmark's receivers in the Windows build, which snc-bench-burst --windows runs
// under wine: the floor, a bare Winsock receiver that only drains its socket and parses each
// answer, and the tool, the real window (bench_role.cpp). Reports go to standard error.
//
// Usage: snc-bench-burst.exe --role floor|tool --devices N --tool-ip IP --id-prefix TEXT
//        [--sender-ip IP]

// Winsock before anything that includes windows.h, which would bring the old Winsock.
#include <winsock2.h>

#include <psapi.h>
#include <windows.h>
#include <ws2tcpip.h>

#include "discovery/udpsearch.h"
#include "tools/bench_role.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

long long now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

long long statusField(const std::string& key) {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    if (key == "VmRSS")
        return static_cast<long long>(counters.WorkingSetSize / 1024);
    if (key == "VmHWM")
        return static_cast<long long>(counters.PeakWorkingSetSize / 1024);
    return 0;
}

long long cpuTime() {
    FILETIME created, ended, kernel, user;
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &ended, &kernel, &user))
        return 0;
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return (ticks(kernel) + ticks(user)) * 100; // 100 ns units
}

long long socketDrops(const std::string&, std::uint16_t) {
    return -1;
}

void report(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

} // namespace bench

namespace {

using namespace bench;

constexpr int receiveBuffer = 4 * 1024 * 1024; // what the tool asks for
constexpr auto floorQuiet = 2s;

// Drains whatever has arrived, then parses it, until all answers are in or none come any more.
int runFloor(const Options& o) {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return fail("no Winsock");
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    int size = receiveBuffer;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(answerPort);
    ::inet_pton(AF_INET, o.toolIp.c_str(), &sa.sin_addr);
    // No address reuse: a bind that fails shows someone else is taking the answers.
    if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
        return fail("floor cannot bind " + o.toolIp + ":" + std::to_string(answerPort) +
                    ": error " + std::to_string(::WSAGetLastError()));
    report("ready", {{"rss", statusField("VmRSS")}, {"clock", now()}});
    const long long cpuBefore = cpuTime();

    std::vector<char> buffer(discovery::Endpoint::maxDatagram);
    int received = 0;
    int parsed = 0;
    long long lastParse = 0;
    std::vector<std::string> drained;
    while (parsed < o.devices) {
        WSAPOLLFD p{s, POLLRDNORM, 0};
        const auto wait = received == 0 ? firstAnswerWait : floorQuiet;
        if (::WSAPoll(&p, 1, int(std::chrono::milliseconds(wait).count())) <= 0)
            break;
        drained.clear();
        for (int n; (n = ::recv(s, buffer.data(), int(buffer.size()), 0)) >= 0;)
            drained.emplace_back(buffer.data(), std::size_t(n));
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
    ::closesocket(s);
    return 0;
}

int usage() {
    report("fail usage: snc-bench-burst.exe --role floor|tool --devices N --tool-ip IP "
           "--id-prefix TEXT [--sender-ip IP]");
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    // Standard error carries the reports alone.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        if (arg == "--role")
            o.role = argv[++i];
        else if (arg == "--devices")
            o.devices = std::atoi(argv[++i]);
        else if (arg == "--tool-ip")
            o.toolIp = argv[++i];
        else if (arg == "--sender-ip")
            o.senderIp = argv[++i];
        else if (arg == "--id-prefix")
            o.idPrefix = argv[++i];
        else
            return usage();
    }
    if (o.devices <= 0)
        return usage();
    if (o.role == "floor")
        return runFloor(o);
    if (o.role == "tool")
        return runBurstTool(argc, argv, o);
    return usage();
}
