// Measures how the window takes a burst of device answers, against a floor: a bare receiver that
// only drains the socket and parses each answer. Both take the same burst in the same run, each
// in a process of its own (so that each has its own memory figures), one after the other. As
// root the answers cross a veth link from a peer network namespace; otherwise loopback.
//
// Usage: snc-bench-burst [--devices N] [--loopback] > /dev/null
// Results go to standard error; standard output carries the tool's diagnostic lines. The exit
// status is 0 when the tool listed all N devices.
//
// The program re-executes itself in the roles "floor", "tool" and "sender" (--role). Each role
// reports to the controlling process on descriptor 3, one line of `word key=value...` each.
#include "app/window.h"
#include "discovery/netcards.h"
#include "discovery/udpsearch.h"
#include "protocol/diag.h"
#include "protocol/json.h"
#include "tests/netns.h"
#include "tools/virtualdevice_core.h"

#include <QAbstractEventDispatcher>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint16_t answerPort = 5003; // where devices send their answers to the tool
constexpr int reportFd = 3;
constexpr int receiveBuffer = 4 * 1024 * 1024; // what the tool asks for
// A receiver that has taken nothing for this long takes nothing more; the first answer may
// wait for the sender to build the burst.
constexpr auto firstAnswerWait = 30s;
constexpr auto floorQuiet = 2s;
constexpr auto toolQuiet = 10s;

struct Options {
    int devices = 10000;
    bool loopback = false;
    std::string role;
    std::string toolIp = "127.0.0.77";
    std::string senderIp = "127.0.0.78";
    // Starts every device ID of the burst; unique to the run, so that answers from anyone else
    // on the same addresses (loopback is shared) are told apart.
    std::string idPrefix = "BENCH-";
};

// Steady-clock time in ns: one clock for every process, whichever namespace it is in.
long long now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// A value in kB from /proc/self/status ("VmRSS", "VmHWM"); VmHWM is this image's own peak,
// unlike ru_maxrss, which keeps the peak of the process before exec.
long long statusKib(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(key + ':'))
            return std::atoll(line.c_str() + key.size() + 1);
    return 0;
}

// CPU time this process has used, in ns: on a busy machine it varies less than the wall clock.
long long cpuTime() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000000LL +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1000LL;
}

// Datagrams the kernel dropped for a full receive buffer, summed over the sockets of this
// network namespace bound to (ip, port): the last column of /proc/net/udp.
long long socketDrops(const std::string& ip, std::uint16_t port) {
    in_addr a{};
    ::inet_pton(AF_INET, ip.c_str(), &a);
    char local[16];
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
    const std::string text = line + '\n';
    (void)!::write(reportFd, text.data(), text.size());
}

// `word key=value...`
void report(const std::string& word,
            std::initializer_list<std::pair<const char*, long long>> values) {
    std::string line = word;
    for (const auto& [key, value] : values)
        line += ' ' + std::string(key) + '=' + std::to_string(value);
    report(line);
}

int fail(const std::string& why) {
    report("fail " + why);
    return 1;
}

sockaddr_in socketAddress(const std::string& ip, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
    return sa;
}

int boundSocket(const std::string& ip, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in sa = socketAddress(ip, port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0)
        return -1;
    return fd;
}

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
    report("ready", {{"rss", statusKib("VmRSS")}});
    const long long cpuBefore = cpuTime();

    constexpr unsigned batch = 64;
    std::vector<char> buffers(batch * SearchDevice::maxDatagram);
    std::vector<iovec> iov(batch);
    std::vector<mmsghdr> msgs(batch);
    for (unsigned i = 0; i < batch; ++i) {
        iov[i] = {buffers.data() + i * SearchDevice::maxDatagram, SearchDevice::maxDatagram};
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
        for (const std::string& d : drained) {
            try {
                const protocol::Json record = protocol::readJson(d);
                const auto id = record.find("DevID");
                parsed += id != record.end() && id->is_string() &&
                                  id->get<std::string>().starts_with(o.idPrefix)
                              ? 1
                              : 0;
            } catch (const protocol::ProtocolError&) {
            }
        }
        received += int(drained.size());
        if (!drained.empty())
            lastParse = now();
    }
    report("done", {{"parsed", parsed},
                    {"at", lastParse},
                    {"cpu", cpuTime() - cpuBefore},
                    {"drops", socketDrops(o.toolIp, answerPort)},
                    {"hwm", statusKib("VmHWM")}});
    return 0;
}

// The real window, its adapter pointed at the tool's address. The list is found by name and
// counted through its model, whatever kind of view shows it; the device ID is its first column.
int runTool(int argc, char* argv[], const Options& o) {
    QApplication app(argc, argv);
    // As the tool's own program runs: diagnostic lines written once per event-loop turn.
    diag::setBuffered(true);
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     [] { diag::flush(); });
    discovery::interfaceSource() = [ip = o.toolIp] {
        return std::vector<discovery::NetInterface>{
            {"bench", {{discovery::InterfaceAddress::Family::IPv4, ip}}}};
    };
    window w;
    w.show();
    if (!w.endpoint())
        return fail("the tool has no endpoint on " + o.toolIp + " (is another copy using it?)");
    auto* list = w.findChild<QAbstractItemView*>(QStringLiteral("twDevList"));
    if (!list || !list->model())
        return fail("the window has no device list named twDevList");

    QAbstractItemModel* model = list->model();
    const auto ours = [&] {
        const QString prefix = QString::fromStdString(o.idPrefix);
        int n = 0;
        for (int r = 0; r < model->rowCount(); ++r)
            n += model->index(r, 0).data().toString().startsWith(prefix) ? 1 : 0;
        return n;
    };
    int rows = 0;
    long long changedAt = 0; // when the row count last changed
    long long lastTick = 0;
    long long longestGap = 0;
    long long cpuUsed = 0;
    bool finished = false;
    const auto finish = [&] {
        if (finished)
            return;
        finished = true;
        longestGap = std::max(longestGap, now() - lastTick);
        cpuUsed += cpuTime();
        app.quit();
    };
    const auto count = [&] {
        if (const int n = model->rowCount(); n != rows) {
            rows = n;
            changedAt = now();
        }
        // Rows from elsewhere are rare: the full count is taken only when it could be complete.
        if (rows >= o.devices && ours() >= o.devices)
            finish();
    };
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &app, count);
    QObject::connect(model, &QAbstractItemModel::modelReset, &app, count);
    QObject::connect(model, &QAbstractItemModel::layoutChanged, &app, count);

    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const long long t = now();
        longestGap = std::max(longestGap, t - lastTick);
        lastTick = t;
        count();
        const auto quiet = rows == 0 ? firstAnswerWait : toolQuiet;
        if (t - changedAt > std::chrono::nanoseconds(quiet).count())
            finish();
    });
    // The window is drawn and settled before it says it is ready for the burst.
    QTimer::singleShot(200, &app, [&] {
        lastTick = changedAt = now();
        report("ready", {{"rss", statusKib("VmRSS")}});
        cpuUsed = -cpuTime();
        ticker.start(1);
    });
    app.exec();
    report("done", {{"listed", ours()},
                    {"rows", rows},
                    {"at", changedAt},
                    {"gap", longestGap},
                    {"cpu", cpuUsed},
                    {"drops", socketDrops(o.toolIp, answerPort)},
                    {"hwm", statusKib("VmHWM")}});
    return 0;
}

// ---- the controlling process ----------------------------------------------------------------

volatile std::sig_atomic_t interrupted = 0;

using Fields = std::map<std::string, long long>;

// `word k=v k=v` into its values.
Fields fieldsOf(const std::string& line) {
    Fields f;
    std::istringstream in(line);
    std::string word;
    while (in >> word)
        if (const auto eq = word.find('='); eq != std::string::npos)
            f[word.substr(0, eq)] = std::atoll(word.c_str() + eq + 1);
    return f;
}

// A role running in a process of its own, reporting through a pipe.
class Child {
  public:
    Child(const std::string& self, const std::vector<std::string>& args, const std::string& ns) {
        int nsFd = -1;
        if (!ns.empty() &&
            (nsFd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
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
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(self.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid = ::fork();
        if (pid == 0) {
            // Only system calls between fork and exec. The child dies with us.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (nsFd >= 0 && ::setns(nsFd, CLONE_NEWNET) != 0)
                ::_exit(126);
            if ((pipeFds[1] == reportFd ? ::fcntl(reportFd, F_SETFD, 0)
                                        : ::dup2(pipeFds[1], reportFd)) < 0)
                ::_exit(126);
            ::execv(self.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        if (nsFd >= 0)
            ::close(nsFd);
        if (pid > 0) {
            fd = pipeFds[0];
        } else {
            ::close(pipeFds[0]);
            why = "cannot start a process";
        }
    }
    ~Child() { stop(1s); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line reported, or nothing (and `why`) when the child ends without one, the time
    // runs out or we are interrupted.
    std::optional<std::string> next(std::chrono::milliseconds timeout) {
        const auto until = Clock::now() + timeout;
        while (fd >= 0) {
            if (const auto nl = pending.find('\n'); nl != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return line;
            }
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
            if (::poll(&p, 1, int(left.count())) <= 0)
                continue;
            char buffer[512];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n == 0) {
                why = "ended without a result";
                return std::nullopt;
            }
            if (n > 0)
                pending.append(buffer, std::size_t(n));
        }
        return std::nullopt;
    }

    // Waits `grace` for the child to end, then kills it.
    void stop(std::chrono::milliseconds grace) {
        const auto until = Clock::now() + grace;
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

    std::string why;

  private:
    pid_t pid = -1;
    int fd = -1;
    std::string pending;
};

struct Setup {
    Options options;
    std::string self;
    std::string toolNs; // empty on loopback
    std::string peerNs;
};

struct Run {
    std::string error;
    Fields ready;  // the receiver before the burst
    Fields sender; // first and last send
    Fields done;   // the receiver's result
};

std::vector<std::string> roleArgs(const Setup& s, const char* role) {
    return {"--role",      role,
            "--devices",   std::to_string(s.options.devices),
            "--tool-ip",   s.options.toolIp,
            "--sender-ip", s.options.senderIp,
            "--id-prefix", s.options.idPrefix};
}

// What went wrong: the role's own words, or why it said nothing.
std::string failure(const std::optional<std::string>& line, const Child& child) {
    if (!line)
        return child.why;
    return line->starts_with("fail ") ? line->substr(5) : "unexpected report: " + *line;
}

// One receiver takes one burst: it starts, says it is ready, the sender sends, it reports.
Run measure(const Setup& s, const char* role) {
    Run run;
    Child receiver(s.self, roleArgs(s, role), s.toolNs);
    const auto ready = receiver.next(60s);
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
    receiver.stop(10s);
    return run;
}

double ms(long long ns) {
    return double(ns) / 1e6;
}

double mib(long long kib) {
    return double(kib) / 1024.0;
}

int runBench(int argc, char* argv[], Options o) {
    QCoreApplication app(argc, argv); // the namespace fixture runs `ip` through QProcess
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") &&
        !std::getenv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    struct sigaction onSignal {};
    onSignal.sa_handler = [](int) { interrupted = 1; };
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &onSignal, nullptr);
    // A reader that stops early (`| head`) must not end us before the namespaces are gone.
    ::signal(SIGPIPE, SIG_IGN);

    Setup s{o, std::filesystem::read_symlink("/proc/self/exe").string(), {}, {}};
    s.options.idPrefix = "BENCH" + std::to_string(::getpid()) + '-';
    std::string network;
    TestNetwork net(QStringLiteral("bench"));
    std::optional<std::filesystem::path> runtimeDir;
    if (!o.loopback) {
        s.options.toolIp = "198.18.98.1";
        s.options.senderIp = "198.18.98.2";
        const QString why = net.setUp({{QString::fromStdString(s.options.toolIp),
                                        {QString::fromStdString(s.options.senderIp)}}});
        if (why.isEmpty()) {
            s.toolNs = net.toolNs.toStdString();
            s.peerNs = net.peerNs.toStdString();
            network = "a veth link between network namespaces " + s.toolNs + " (tool " +
                      s.options.toolIp + ") and " + s.peerNs + " (sender " + s.options.senderIp +
                      ")";
            // The tool's adapter lock would otherwise keep apart runs that share the address
            // but not the network.
            std::string dir = "/tmp/snc-bench-XXXXXX";
            if (::mkdtemp(dir.data())) {
                runtimeDir = dir;
                ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
            }
        } else {
            s.options.toolIp = o.toolIp;
            s.options.senderIp = o.senderIp;
            network = "loopback, because " + why.toStdString();
        }
    } else {
        network = "loopback, as asked";
    }
    if (network.starts_with("loopback"))
        network += " (tool " + s.options.toolIp + ", sender " + s.options.senderIp + ")";

    std::fprintf(stderr, "burst of %d answers over %s; %u cores; tool drawn on Qt platform %s\n",
                 o.devices, network.c_str(), std::thread::hardware_concurrency(),
                 std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "default");

    const Run floor = measure(s, "floor");
    const Run tool = interrupted ? Run{"interrupted", {}, {}, {}} : measure(s, "tool");
    if (runtimeDir)
        std::filesystem::remove_all(*runtimeDir);

    // How the burst went out and what taking it cost in CPU time.
    const auto costs = [](const Run& r) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "CPU %.1f ms; sent in %.1f ms, %lld sends failed, %lld dropped by a full "
                      "receive buffer",
                      ms(r.done.at("cpu")), ms(r.sender.at("last") - r.sender.at("first")),
                      r.sender.at("failed"), r.done.at("drops"));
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
    std::fprintf(stderr, "usage: snc-bench-burst [--devices N] [--loopback] > /dev/null\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--loopback")
            o.loopback = true;
        else if (arg == "--devices" && hasValue)
            o.devices = std::atoi(argv[++i]);
        else if (arg == "--role" && hasValue)
            o.role = argv[++i];
        else if (arg == "--tool-ip" && hasValue)
            o.toolIp = argv[++i];
        else if (arg == "--sender-ip" && hasValue)
            o.senderIp = argv[++i];
        else if (arg == "--id-prefix" && hasValue)
            o.idPrefix = argv[++i];
        else
            return usage();
    }
    if (o.devices <= 0)
        return usage();
    if (o.role == "sender")
        return runSender(o);
    if (o.role == "floor")
        return runFloor(o);
    if (o.role == "tool")
        return runTool(argc, argv, o);
    return o.role.empty() ? runBench(argc, argv, o) : usage();
}
