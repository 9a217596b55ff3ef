/*
 * Implements the shared helpers on Linux and the controlling process's side of a run. Readings
 * come from /proc and getrusage, and reports go out as single writes to reportFd. A Child forks
 * and re-executes the program in a role, optionally inside a named network namespace and as
 * another user, and next() reads its report lines from a pipe until a timeout, an interrupt or end
 * of file; stop() reaps it. Network and RmemMax change the environment in their constructors, and
 * their destructors remove the runtime directory and restore the old rmem_max.
 */
#include "tools/bench_common.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

namespace bench {

long long now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Takes the first line starting with "key:" and parses what follows the colon; atoll skips the
// padding and stops at " kB", so "VmRSS:   1234 kB" gives 1234. A missing key or unreadable file
// gives 0.
long long statusField(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(key + ':'))
            return std::atoll(line.c_str() + key.size() + 1);
    return 0;
}

long long cpuTime() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // User and system seconds and microseconds are summed separately, then scaled; 1 s 500000 µs
    // user plus 0 s 600000 µs system gives 1e9 + 1.1e9 = 2.1e9 ns.
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000000LL +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1000LL;
}

long long threadCpuTime() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

long long socketDrops(const std::string& ip, std::uint16_t port) {
    in_addr a{};
    ::inet_pton(AF_INET, ip.c_str(), &a);
    char local[16];
    // The key is built the way /proc/net/udp prints a local address: the stored 32-bit address and
    // the host-order port, both in hex. The drops count is the line's last column, so the inner
    // loop reads to the end; every matching socket adds to the sum.
    std::snprintf(local, sizeof local, "%08X:%04X", a.s_addr, port);
    std::ifstream table("/proc/net/udp");
    std::string line;
    long long drops = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, last;
        if (fields >> slot >> address && address == local) {
            while (fields >> last) {
            }
            drops += std::atoll(last.c_str());
        }
    }
    return drops;
}

void report(const std::string& line) {
    // One write per report keeps a line in one piece on the pipe; (void)! discards the result
    // without an unused-result warning.
    const std::string text = line + '\n';
    (void)!::write(reportFd, text.data(), text.size());
}

sockaddr_in socketAddress(const std::string& ip, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
    return sa;
}

int boundSocket(const std::string& ip, std::uint16_t port) {
    // SOCK_CLOEXEC keeps the socket out of programs started later by exec.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in sa = socketAddress(ip, port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0)
        return -1;
    return fd;
}

// ---- the controlling process ----------------------------------------------------------------

volatile std::sig_atomic_t interrupted = 0;

// Words without '=' (the report's leading word) are skipped, a non-numeric value becomes 0, and a
// repeated key keeps its last value: "done parsed=5 at=12" gives parsed 5 and at 12.
Fields fieldsOf(const std::string& line) {
    Fields f;
    std::istringstream in(line);
    std::string word;
    while (in >> word)
        if (const auto eq = word.find('='); eq != std::string::npos)
            f[word.substr(0, eq)] = std::atoll(word.c_str() + eq + 1);
    return f;
}

Child::Child(const std::string& self, const std::vector<std::string>& args, const std::string& ns,
             std::optional<RunAs> as) {
    // On any failure before the fork, `why` is set while pid and fd stay -1, so next() returns
    // nothing at once and stop() does nothing.
    int nsFd = -1;
    if (!ns.empty() && (nsFd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
        why = "cannot open namespace " + ns;
        return;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) < 0) {
        why = "no pipe";
        if (nsFd >= 0)
            ::close(nsFd);
        return;
    }
    // The pointers stay valid in the child, which gets a copy of the address space at fork.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(self.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid = ::fork();
    if (pid == 0) {
        // Only system calls between fork and exec. The child dies with us; a change of user
        // clears that, so it is asked for after it.
        if (nsFd >= 0 && ::setns(nsFd, CLONE_NEWNET) != 0)
            ::_exit(126);
        // The groups and group ID go first, because once setuid drops root the other two calls
        // would be refused.
        if (as &&
            (::setgroups(0, nullptr) != 0 || ::setgid(as->gid) != 0 || ::setuid(as->uid) != 0))
            ::_exit(126);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The pipe's write end must reach the role as reportFd without close-on-exec. If pipe2
        // already returned reportFd, dup2 onto itself would leave the flag set, so it is cleared
        // with fcntl instead.
        if ((pipeFds[1] == reportFd ? ::fcntl(reportFd, F_SETFD, 0)
                                    : ::dup2(pipeFds[1], reportFd)) < 0)
            ::_exit(126);
        ::execv(self.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (nsFd >= 0)
        ::close(nsFd);
    // With the parent's write end closed, a read of 0 means the child's end is gone, which next()
    // takes as the child's end.
    if (pid > 0) {
        fd = pipeFds[0];
    } else {
        ::close(pipeFds[0]);
        why = "cannot start a process";
    }
}

std::optional<std::string> Child::next(std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (fd >= 0) {
        // Lines already buffered are handed out before any read, one per call.
        if (const auto nl = pending.find('\n'); nl != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            return line;
        }
        // Rounded up so that 0.4 ms left waits 1 ms rather than polling with 0 and spinning.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (interrupted) {
            why = "interrupted";
            return std::nullopt;
        }
        if (left <= 0ms) {
            why = "no answer in " + std::to_string(timeout.count() / 1000) + " s";
            return std::nullopt;
        }
        pollfd p{fd, POLLIN, 0};
        // A timeout, or a poll cut short by a signal (the handlers lack SA_RESTART), loops back so
        // the interrupt and deadline checks decide.
        if (::poll(&p, 1, int(left.count())) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) {
            why = "ended without a result";
            closed = true;
            return std::nullopt;
        }
        if (n > 0)
            pending.append(buffer, std::size_t(n));
    }
    return std::nullopt;
}

void Child::stop(std::chrono::milliseconds grace) {
    const auto until = Clock::now() + grace;
    // Also stops when waitpid fails. Setting pid to -1 afterwards makes later stop() and signal()
    // calls, including the destructor's, do nothing.
    while (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() >= until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    pid = -1;
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void Child::signal(int sig) {
    if (pid > 0)
        ::kill(pid, sig);
}

std::string failure(const std::optional<std::string>& line, const Child& child) {
    if (!line)
        return child.why;
    // "fail no Winsock" gives "no Winsock"; any other line is reported as unexpected.
    return line->starts_with("fail ") ? line->substr(5) : "unexpected report: " + *line;
}

std::vector<std::string> roleArgs(const Setup& s, const char* role) {
    std::vector<std::string> args = {"--role",      role,
                                     "--devices",   std::to_string(s.options.devices),
                                     "--tool-ip",   s.options.toolIp,
                                     "--sender-ip", s.options.senderIp,
                                     "--id-prefix", s.options.idPrefix};
    // The flood options are appended only for a flood run, so a burst role receives just the five
    // pairs.
    if (s.options.floodSeconds > 0)
        args.insert(args.end(), {"--flood", std::to_string(s.options.floodSeconds), "--rss-cap",
                                 std::to_string(s.options.rssCapMib), "--ids",
                                 std::to_string(s.options.floodIds)});
    return args;
}

void prepareController() {
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") &&
        !std::getenv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    struct sigaction onSignal {};
    // The handler only sets the flag that Child::next checks between polls.
    onSignal.sa_handler = [](int) { interrupted = 1; };
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &onSignal, nullptr);
    // A reader that stops early (`| head`) must not end us before the namespaces are gone.
    ::signal(SIGPIPE, SIG_IGN);
}

Network::Network(Setup& s) : net(QStringLiteral("bench")) {
    Options& o = s.options;
    // Prefixes differ between runs that are alive at the same time, since their process IDs do.
    o.idPrefix = "BENCH" + std::to_string(::getpid()) + '-';
    // Kept so a failed namespace setup can fall back to the addresses given.
    const std::string loopbackIps[] = {o.toolIp, o.senderIp};
    if (!o.loopback) {
        o.toolIp = "198.18.98.1";
        o.senderIp = "198.18.98.2";
        const QString why =
            net.setUp({{QString::fromStdString(o.toolIp), {QString::fromStdString(o.senderIp)}}});
        if (why.isEmpty()) {
            s.toolNs = net.toolNs.toStdString();
            s.peerNs = net.peerNs.toStdString();
            s.network = "a veth link between network namespaces " + s.toolNs + " (tool " +
                        o.toolIp + ") and " + s.peerNs + " (sender " + o.senderIp + ")";
            // The tool's adapter lock would otherwise keep apart runs that share the address
            // but not the network.
            std::string dir = "/tmp/snc-bench-XXXXXX";
            // mkdtemp fills in the Xs in place; if it fails, the run goes on with the inherited
            // runtime directory.
            if (::mkdtemp(dir.data())) {
                runtimeDir = dir;
                ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
                if (s.toolAs) {
                    (void)!::chown(dir.c_str(), s.toolAs->uid, s.toolAs->gid);
                    // Qt and fontconfig keep their caches under it.
                    ::setenv("HOME", dir.c_str(), 1);
                }
            }
        } else {
            o.toolIp = loopbackIps[0];
            o.senderIp = loopbackIps[1];
            s.network = "loopback, because " + why.toStdString();
        }
    } else {
        s.network = "loopback, as asked";
    }
    if (s.network.starts_with("loopback"))
        s.network += " (tool " + o.toolIp + ", sender " + o.senderIp + ")";
}

Network::~Network() {
    if (runtimeDir)
        std::filesystem::remove_all(*runtimeDir);
}

namespace {
constexpr const char* rmemMaxPath = "/proc/sys/net/core/rmem_max";

// bool(out) is false when the file could not be opened or written, for example without root.
bool writeRmemMax(long long value) {
    std::ofstream out(rmemMaxPath);
    out << value << '\n';
    out.flush();
    return bool(out);
}
} // namespace

RmemMax::RmemMax(long long value) : asked(value) {
    std::ifstream in(rmemMaxPath);
    in >> old;
    // `set` stays 0 unless the write succeeded, so the destructor restores only what it changed.
    if (asked > 0 && writeRmemMax(asked))
        set = asked;
}

RmemMax::~RmemMax() {
    if (set > 0)
        writeRmemMax(old);
}

std::string RmemMax::text() const {
    if (set <= 0)
        return "net.core.rmem_max " + std::to_string(old);
    // With 8388608 asked over 212992, this gives "net.core.rmem_max 8388608 (212992 restored
    // after)".
    return "net.core.rmem_max " + std::to_string(set) + " (" + std::to_string(old) +
           " restored after)";
}

bool chooseUser(Setup& s, std::string& said) {
    // Filled in before any check, so the caller has words for the user even when no --user is
    // given.
    said = ::geteuid() == 0 ? "root" : "uid " + std::to_string(::geteuid());
    if (s.options.user.empty())
        return true;
    if (::geteuid() != 0) {
        said = "--user needs root";
        return false;
    }
    const passwd* pw = ::getpwnam(s.options.user.c_str());
    if (!pw) {
        said = "no user " + s.options.user;
        return false;
    }
    // getpwnam's result is copied at once, before another lookup can reuse its storage.
    s.toolAs = RunAs{pw->pw_uid, pw->pw_gid};
    said = s.options.user + " (uid " + std::to_string(pw->pw_uid) + ")";
    return true;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double ms(long long ns) {
    return double(ns) / 1e6;
}

double mib(long long kib) {
    return double(kib) / 1024.0;
}

} // namespace bench
