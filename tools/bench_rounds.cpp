// The every-query mode: see bench_rounds.h. The answerer answers each query with the whole crowd,
// back to back; the tool is refreshed once and samples its list and its socket's drop count; the
// controlling process lines both up by time, query by query.
#include "tools/bench_rounds.h"

#include "app/window.h"
#include "protocol/json.h"
#include "tools/virtualdevice_core.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace bench {
namespace {

constexpr std::uint16_t queryPort = 5002; // where devices take the tool's query
constexpr auto sampleEvery = 10ms;
// Nothing happened for this long (no query, no row, no drop): the refresh is over. Longer than
// the window's quiet between rounds and its search's end.
constexpr auto settled = 5s;
constexpr auto runCap = 180s;
constexpr int roundsTarget = 5;
constexpr auto gapTarget = 100ms;
// Source ports the answers come from, in turn.
constexpr int senderSockets = 64;

// How long the refresh may take to list every device: the targets for 3,000 and 10,000.
std::chrono::seconds listTarget(int devices) {
    return devices <= 3000 ? 10s : 30s;
}

// Full records of about 1 KB: a device with WiFi and a modem in the MQTT work mode.
std::string deviceAnswer(const std::string& id, const Options& o) {
    return protocol::writeJson(vdev::builtInRecord(id, o.senderIp, "MQTT", "SNC-100-WiFi-LTE"));
}

volatile std::sig_atomic_t endAsked = 0;

// The last sampled value of `key` at or before `t`; 0 before the first sample.
long long valueAt(const std::vector<Fields>& samples, const char* key, long long t) {
    long long value = 0;
    for (const Fields& f : samples) {
        if (f.at("at") > t)
            break;
        value = f.at(key);
    }
    return value;
}

} // namespace

int runAnswerer(const Options& o) {
    std::vector<std::string> answers;
    answers.reserve(std::size_t(o.devices));
    for (int i = 0; i < o.devices; ++i)
        answers.push_back(deviceAnswer(o.idPrefix + std::to_string(i), o));
    // Queries are broadcast: taken, like a device takes them, on 255.255.255.255.
    const int in = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    (void)::setsockopt(in, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in any = socketAddress("255.255.255.255", queryPort);
    if (in < 0 || ::bind(in, reinterpret_cast<const sockaddr*>(&any), sizeof any) < 0)
        return fail("answerer cannot bind 255.255.255.255:" + std::to_string(queryPort) + ": " +
                    std::strerror(errno));
    // Real devices answer from addresses of their own; the system spreads answers over the
    // tool's sockets by sender, so one sending socket would model a single device.
    std::vector<int> out(senderSockets);
    for (int& fd : out)
        if ((fd = boundSocket(o.senderIp, 0)) < 0)
            return fail("answerer cannot bind " + o.senderIp + ": " + std::strerror(errno));
    report("ready", {{"bytes", static_cast<long long>(answers[0].size())}});
    for (int n = 1;;) {
        char query[2048];
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t got =
            ::recvfrom(in, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (got < 0 ||
            std::string_view(query, std::size_t(got)).find("config") == std::string_view::npos)
            continue;
        const long long at = now();
        int failed = 0;
        for (std::size_t i = 0; i < answers.size(); ++i)
            if (::sendto(out[i % out.size()], answers[i].data(), answers[i].size(), 0,
                         reinterpret_cast<const sockaddr*>(&from), sizeof from) < 0)
                ++failed;
        report("query", {{"n", n++}, {"at", at}, {"last", now()}, {"failed", failed}});
    }
}

// The real window, refreshed once. Its list is counted through the model; the socket's drops
// are read from /proc/net/udp. Both are reported when they change, at most every 10 ms.
int runQueryTool(int argc, char* argv[], const Options& o) {
    QApplication app(argc, argv);
    prepareTool(app, o.toolIp);
    MainWindow w;
    w.show();
    std::string why;
    QAbstractItemModel* model = deviceModel(w, o.toolIp, why);
    if (!model)
        return fail(why);
    auto* refresh = w.findChild<QAbstractButton*>(QStringLiteral("netConButton"));
    if (!refresh)
        return fail("the window has no button named netConButton");
    struct sigaction onEnd {};
    onEnd.sa_handler = [](int) { endAsked = 1; };
    onEnd.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, &onEnd, nullptr);

    int rows = 0;
    long long changedAt = 0; // when the row count last changed
    const auto count = [&] {
        if (const int n = model->rowCount(); n != rows) {
            rows = n;
            changedAt = now();
        }
    };
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &app, count);
    QObject::connect(model, &QAbstractItemModel::modelReset, &app, count);
    QObject::connect(model, &QAbstractItemModel::layoutChanged, &app, count);

    long long lastTick = 0;
    long long longestGap = 0;
    long long longestGapEnd = 0; // when it ended
    // CPU time of this thread at the last tick, and how much of the longest gap it ran: a gap
    // much longer than that was spent waiting for a core, not working.
    long long lastThreadCpu = threadCpuTime();
    long long longestGapCpu = 0;
    long long cpuUsed = 0;
    long long sampledAt = 0;
    int toldRows = -1;
    long long toldDrops = -1;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const long long t = now();
        const long long cpu = threadCpuTime();
        if (t - lastTick > longestGap) {
            longestGap = t - lastTick;
            longestGapEnd = t;
            longestGapCpu = cpu - lastThreadCpu;
        }
        lastThreadCpu = cpu;
        lastTick = t;
        if (endAsked) {
            cpuUsed += cpuTime();
            app.quit();
            return;
        }
        if (t - sampledAt < std::chrono::nanoseconds(sampleEvery).count())
            return;
        sampledAt = t;
        count();
        const long long drops = socketDrops(o.toolIp, answerPort);
        if (rows != toldRows || drops != toldDrops) {
            toldRows = rows;
            toldDrops = drops;
            report("sample", {{"at", t}, {"rows", rows}, {"drops", drops}});
        }
    });
    // The window is drawn and settled before the refresh.
    QTimer::singleShot(200, &app, [&] {
        report("ready", {{"rss", statusField("VmRSS")},
                         {"uid", static_cast<long long>(::getuid())},
                         {"at", now()}});
        cpuUsed = -cpuTime();
        lastTick = now();
        lastThreadCpu = threadCpuTime();
        refresh->click();
        ticker.start(1);
    });
    app.exec();

    const QString prefix = QString::fromStdString(o.idPrefix);
    int listed = 0;
    for (int r = 0; r < model->rowCount(); ++r)
        listed += model->index(r, 0).data().toString().startsWith(prefix) ? 1 : 0;
    report("done", {{"listed", listed},
                    {"rows", rows},
                    {"at", changedAt},
                    {"gap", longestGap},
                    {"gapEnd", longestGapEnd},
                    {"gapCpu", longestGapCpu},
                    {"cpu", cpuUsed},
                    {"drops", socketDrops(o.toolIp, answerPort)},
                    {"hwm", statusField("VmHWM")}});
    return 0;
}

int runEveryQuery(int argc, char* argv[], Options o) {
    QCoreApplication app(argc, argv); // the namespace fixture runs `ip` through QProcess
    prepareController();
    if (::geteuid() != 0) {
        std::fprintf(stderr, "snc-bench-burst --every-query needs root: the devices answer from "
                             "a network namespace of their own\n");
        return 2;
    }
    Setup s{o, std::filesystem::read_symlink("/proc/self/exe").string(), {}, {}, {}, {}};
    std::string toolUser;
    if (!chooseUser(s, toolUser)) {
        std::fprintf(stderr, "%s\n", toolUser.c_str());
        return 2;
    }
    const RmemMax limit(o.rmemMax);
    if (!limit.ok()) {
        std::fprintf(stderr, "cannot set net.core.rmem_max to %lld\n", o.rmemMax);
        return 1;
    }
    const Network network(s);
    if (s.toolNs.empty()) {
        std::fprintf(stderr, "no network namespaces: %s\n", s.network.c_str());
        return 1;
    }
    const auto failed = [](const char* who, const std::string& why) {
        std::fprintf(stderr, "%s: failed: %s\n", who, why.c_str());
        return interrupted ? 130 : 1;
    };

    Child answerer(s.self, roleArgs(s, "answerer"), s.peerNs);
    const auto answererReady = answerer.next(60s);
    if (!answererReady || !answererReady->starts_with("ready "))
        return failed("answerer", failure(answererReady, answerer));
    const long long bytes = fieldsOf(*answererReady).at("bytes");
    std::fprintf(stderr,
                 "every query answered by %d devices (%lld bytes each, back to back) over %s; "
                 "tool run as %s; %s; %u cores; load average %s\n",
                 o.devices, bytes, s.network.c_str(), toolUser.c_str(), limit.text().c_str(),
                 std::thread::hardware_concurrency(), loadAverage().c_str());

    Child tool(s.self, roleArgs(s, "query-tool"), s.toolNs, s.toolAs);
    const auto toolReady = tool.next(60s);
    if (!toolReady || !toolReady->starts_with("ready "))
        return failed("tool", failure(toolReady, tool));
    const Fields ready = fieldsOf(*toolReady);
    const long long refreshAt = ready.at("at");

    // Queries and samples until nothing has happened for a while.
    std::vector<Fields> queries;
    std::vector<Fields> samples;
    long long lastEvent = now();
    while (!interrupted && now() - lastEvent < std::chrono::nanoseconds(settled).count() &&
           now() - refreshAt < std::chrono::nanoseconds(runCap).count()) {
        if (const auto line = answerer.next(20ms); line && line->starts_with("query ")) {
            queries.push_back(fieldsOf(*line));
            lastEvent = now();
        } else if (answerer.ended()) {
            return failed("answerer", failure(line, answerer));
        }
        if (const auto line = tool.next(20ms); line && line->starts_with("sample ")) {
            samples.push_back(fieldsOf(*line));
            lastEvent = now();
        } else if (line || tool.ended()) {
            return failed("tool", failure(line, tool));
        }
    }
    const long long endedAt = now();
    tool.signal(SIGUSR1);
    Fields done;
    for (;;) {
        const auto line = tool.next(60s);
        if (line && line->starts_with("sample "))
            continue;
        if (!line || !line->starts_with("done "))
            return failed("tool", failure(line, tool));
        done = fieldsOf(*line);
        break;
    }
    tool.stop(10s);
    answerer.stop(100ms);

    for (std::size_t k = 0; k < queries.size(); ++k) {
        const Fields& q = queries[k];
        const long long from = q.at("at");
        const long long until = k + 1 < queries.size() ? queries[k + 1].at("at") : endedAt;
        const long long sent = o.devices - q.at("failed");
        const long long dropped =
            (k + 1 < queries.size() ? valueAt(samples, "drops", until) : done.at("drops")) -
            valueAt(samples, "drops", from);
        const long long listed =
            k + 1 < queries.size() ? valueAt(samples, "rows", until) : done.at("rows");
        std::fprintf(stderr,
                     "query %zu, %.0f ms after the refresh: %lld answers sent in %.1f ms, %lld "
                     "received, %lld dropped by a full receive buffer; %lld listed after it\n",
                     k + 1, ms(from - refreshAt), sent, ms(q.at("last") - from), sent - dropped,
                     dropped, listed);
    }
    const long long listed = done.at("listed");
    const double lastMs = done.at("at") > 0 ? ms(done.at("at") - refreshAt) : 0;
    const double gapMs = ms(done.at("gap"));
    const int rounds = int(queries.size());
    std::fprintf(stderr,
                 "tool: %lld of %d listed, the last %.0f ms after the refresh, in %d query "
                 "rounds; %lld answers dropped by a full receive buffer in all; longest "
                 "event-loop gap %.1f ms (the window's thread ran %.1f ms of it), ending %.0f ms "
                 "after the refresh; CPU %.0f ms; peak RSS %.1f MiB, %.1f MiB before\n",
                 listed, o.devices, lastMs, rounds, done.at("drops"), gapMs, ms(done.at("gapCpu")),
                 ms(done.at("gapEnd") - refreshAt), ms(done.at("cpu")), mib(done.at("hwm")),
                 mib(ready.at("rss")));
    const auto target = listTarget(o.devices);
    const bool listMet = listed == o.devices && lastMs <= double(target.count()) * 1000;
    const bool roundsMet = rounds <= roundsTarget;
    const bool gapMet = done.at("gap") <= std::chrono::nanoseconds(gapTarget).count();
    std::fprintf(stderr,
                 "targets: all listed within %lld s %s, at most %d query rounds %s, gap at most "
                 "100 ms %s; load average %s\n",
                 static_cast<long long>(target.count()), listMet ? "met" : "MISSED", roundsTarget,
                 roundsMet ? "met" : "MISSED", gapMet ? "met" : "MISSED", loadAverage().c_str());
    return listMet && roundsMet && gapMet ? 0 : 1;
}

} // namespace bench
