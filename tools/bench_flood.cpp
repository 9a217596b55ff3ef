// The flood mode: see bench_flood.h. The sender floods for the given time, then sends the new
// device's answer once; the tool samples its own memory and watches its list for that device.
#include "tools/bench_flood.h"

#include "app/window.h"
#include "protocol/json.h"
#include "tools/virtualdevice_core.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace bench {
namespace {

// After the flood the new device has this long to be listed before the tool gives up.
constexpr auto listWait = 120s;
constexpr auto sampleEvery = 100ms;
constexpr int samplesPerReport = 10; // the tool's RSS once a second during the flood

constexpr long long rssTargetBytes = 400'000'000; // 400 MB
constexpr auto listTarget = 2s;

// What the flood is made of; one round of `mix` after the other, so half are device answers.
enum Kind { Valid, Junk, Oversize, BadUtf8, Empty, Nested, NestedFit, kindCount };
constexpr std::array mix{Valid, Junk,  Valid, Oversize, Valid, BadUtf8,
                         Valid, Empty, Valid, Nested,   Valid, NestedFit};
constexpr std::array<const char*, kindCount> kindKeys{"valid", "junk",   "oversize", "utf8",
                                                      "empty", "nested", "nestedfit"};

constexpr std::size_t oversizeBytes = 3000; // over the tool's 2048-byte limit
constexpr std::size_t nestedDepth = 10000;
// Nesting that fits the limit, and so reaches the parser.
constexpr std::size_t nestedFitDepth = 2000;
constexpr std::size_t idDigits = 16;
constexpr unsigned sendBatch = 64; // datagrams per sendmmsg

std::string newDeviceId(const Options& o) {
    return o.idPrefix + "NEW";
}

// The splitmix64 finaliser: a bijection, so distinct counters give distinct IDs that look random.
std::uint64_t scramble(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

void writeHex(std::string& text, std::size_t at, std::uint64_t value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (std::size_t i = idDigits; i-- > 0; value >>= 4)
        text[at + i] = digits[value & 0xf];
}

std::string deviceAnswer(const std::string& id, const Options& o) {
    return protocol::writeJson(vdev::builtInRecord(id, o.senderIp, "UDPServer", "SNC-100"));
}

// Set by the controlling process's SIGUSR1 when the sender is done: the time, in the clock of
// now(). clock_gettime may be called from a signal handler; steady_clock reads the same clock.
std::atomic<long long> floodEndedAt{0};

void onFloodEnd(int) {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    floodEndedAt = t.tv_sec * 1000000000LL + t.tv_nsec;
}

long long openFds() {
    long long n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return n - 1; // the listing's own descriptor
}

// What the tool's event loop and the sampling thread share.
struct Watch {
    std::atomic<long long> lastTick{0};
    // The longest time the event loop did not run, for gaps that began before the flood ended
    // and for those after.
    std::atomic<long long> floodGap{0};
    std::atomic<long long> laterGap{0};
    std::atomic<long long> listedAt{0}; // when the new device was listed
    std::atomic<long long> rows{0};
    std::atomic<long long> grewAt{0}; // when rows were last added

    // Counts a gap from the last tick to `t`.
    void gap(long long t) {
        const long long from = lastTick;
        const long long ended = floodEndedAt;
        std::atomic<long long>& longest = ended == 0 || from < ended ? floodGap : laterGap;
        long long seen = longest;
        while (t - from > seen && !longest.compare_exchange_weak(seen, t - from)) {
        }
    }
};

// The sampling thread. It ends the process once the new device is listed after the flood, the
// wait for it is over, or the RSS has passed the cap: tearing down a list of millions of devices
// would take long and tell nothing.
[[noreturn]] void sample(const Options& o, Watch& watch) {
    const long long cap = o.rssCapMib * 1024;
    long long peak = 0;
    long long endedAt = 0;
    auto next = Clock::now();
    for (int samples = 1;; ++samples) {
        next += sampleEvery;
        std::this_thread::sleep_until(next);
        const long long rss = statusField("VmRSS");
        peak = std::max(peak, rss);
        if (endedAt == 0 && samples % samplesPerReport == 0)
            report("rss", {{"at", now()}, {"kib", rss}});
        if (endedAt == 0 && (endedAt = floodEndedAt) != 0)
            report("flooded", {{"rss", rss},
                               {"fds", openFds()},
                               {"threads", statusField("Threads") - 1},
                               {"rows", watch.rows.load()},
                               {"drops", socketDrops(o.toolIp, answerPort)}});
        const bool capped = rss > cap;
        const long long listed = watch.listedAt;
        if (capped ||
            (endedAt != 0 &&
             (listed != 0 || now() - endedAt > std::chrono::nanoseconds(listWait).count()))) {
            // A gap still open counts too: the event loop may be stuck right now.
            watch.gap(now());
            report("done", {{"capped", capped ? 1 : 0},
                            {"listed", listed},
                            {"rows", watch.rows.load()},
                            {"grew", watch.grewAt.load()},
                            {"hwm", statusField("VmHWM")},
                            {"peak", peak},
                            {"rss", rss},
                            {"fds", openFds()},
                            {"threads", statusField("Threads") - 1},
                            {"drops", socketDrops(o.toolIp, answerPort)},
                            {"gap", watch.floodGap.load()},
                            {"latergap", watch.laterGap.load()}});
            ::_exit(0);
        }
    }
}

} // namespace

// As fast as it can: rounds of the mix in batches, each device answer with an ID of its own, its
// text written once and only the ID's digits rewritten per send.
int runFloodSender(const Options& o) {
    const std::string placeholder(idDigits, '0');
    const std::string answer = deviceAnswer(o.idPrefix + placeholder, o);
    const std::size_t idAt = answer.find(o.idPrefix + placeholder) + o.idPrefix.size();

    std::array<std::string, kindCount> fixed;
    fixed[BadUtf8] = answer;
    fixed[BadUtf8].replace(idAt, 2, "\xc3("); // a lead byte without its continuation
    fixed[Oversize] = R"({"DevID": ")" + o.idPrefix + R"(BIG", "Pad": ")";
    fixed[Oversize] += std::string(oversizeBytes - fixed[Oversize].size() - 2, 'x') + "\"}";
    fixed[Nested] = std::string(nestedDepth, '[');
    fixed[NestedFit] = std::string(nestedFitDepth, '[');
    const std::vector<std::string> junk = {
        "hello",
        "GET / HTTP/1.1\r\nHost: " + o.toolIp + "\r\n\r\n",
        R"({"DevID": )",
        R"({"DevID": 42, "DevType": "SNC-100"})",
        R"({"DevID": "JUNK"})",
        "[1, 2, 3]",
        "null",
        R"("text")",
        "{}",
        std::string("\x01\x02\x03\x7f\x00 binary", 12),
    };

    const int fd = boundSocket(o.senderIp, 0);
    if (fd < 0)
        return fail("sender cannot bind " + o.senderIp + ": " + std::strerror(errno));
    sockaddr_in to = socketAddress(o.toolIp, answerPort);
    std::vector<std::string> answers(sendBatch, answer); // one per slot, so IDs can differ
    std::array<mmsghdr, sendBatch> messages{};
    std::array<iovec, sendBatch> pieces{};
    std::array<Kind, sendBatch> kinds{};
    for (unsigned j = 0; j < sendBatch; ++j) {
        messages[j].msg_hdr.msg_name = &to;
        messages[j].msg_hdr.msg_namelen = sizeof to;
        messages[j].msg_hdr.msg_iov = &pieces[j];
        messages[j].msg_hdr.msg_iovlen = 1;
    }

    const std::uint64_t seed = std::uint64_t(now());
    std::uint64_t ids = 0;
    std::size_t round = 0;
    std::size_t junkAt = 0;
    std::array<long long, kindCount> sent{};
    long long failed = 0;
    const long long first = now();
    const long long until = first + o.floodSeconds * 1000000000LL;
    long long last = first;
    while ((last = now()) < until) {
        for (unsigned j = 0; j < sendBatch; ++j) {
            kinds[j] = mix[round++ % mix.size()];
            const std::string* payload = &fixed[kinds[j]];
            if (kinds[j] == Valid) {
                const std::uint64_t n = ids++;
                writeHex(answers[j], idAt,
                         scramble(seed + (o.floodIds > 0 ? n % std::uint64_t(o.floodIds) : n)));
                payload = &answers[j];
            } else if (kinds[j] == Junk) {
                payload = &junk[junkAt++ % junk.size()];
            }
            pieces[j] = {const_cast<char*>(payload->data()), payload->size()};
        }
        const int n = std::max(::sendmmsg(fd, messages.data(), sendBatch, 0), 0);
        failed += sendBatch - unsigned(n);
        for (int j = 0; j < n; ++j)
            ++sent[kinds[std::size_t(j)]];
    }

    const std::string newDevice = deviceAnswer(newDeviceId(o), o);
    const long long newAt = now();
    const bool newSent =
        ::sendto(fd, newDevice.data(), newDevice.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) == ssize_t(newDevice.size());
    std::string line = "done first=" + std::to_string(first) + " last=" + std::to_string(last) +
                       " new=" + std::to_string(newAt) + " newsent=" + std::to_string(newSent) +
                       " failed=" + std::to_string(failed) +
                       " bytes=" + std::to_string(answer.size());
    for (std::size_t k = 0; k < kindCount; ++k)
        line += ' ' + std::string(kindKeys[k]) + '=' + std::to_string(sent[k]);
    report(line);
    return 0;
}

// The real window. Its list is watched through the model: only inserted rows are looked at,
// since the flood may have listed millions before the new device.
int runFloodTool(int argc, char* argv[], const Options& o) {
    QApplication app(argc, argv);
    prepareTool(app, o.toolIp);
    MainWindow w;
    w.show();
    std::string why;
    QAbstractItemModel* model = deviceModel(w, o.toolIp, why);
    if (!model)
        return fail(why);
    struct sigaction onEnd {};
    onEnd.sa_handler = onFloodEnd;
    onEnd.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, &onEnd, nullptr);

    Watch watch;
    const QString newId = QString::fromStdString(newDeviceId(o));
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &app,
                     [&](const QModelIndex& parent, int first, int last) {
                         watch.rows = model->rowCount();
                         watch.grewAt = now();
                         if (parent.isValid() || watch.listedAt != 0)
                             return;
                         for (int r = first; r <= last; ++r)
                             if (model->index(r, 0).data().toString() == newId) {
                                 watch.listedAt = now();
                                 return;
                             }
                     });
    // Rows that move or come all at once are looked for across the whole list.
    const auto rescan = [&] {
        watch.rows = model->rowCount();
        if (watch.listedAt == 0 &&
            !model->match(model->index(0, 0), Qt::DisplayRole, newId, 1, Qt::MatchExactly)
                 .isEmpty())
            watch.listedAt = now();
    };
    QObject::connect(model, &QAbstractItemModel::modelReset, &app, rescan);
    QObject::connect(model, &QAbstractItemModel::layoutChanged, &app, rescan);

    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const long long t = now();
        watch.gap(t);
        watch.lastTick = t;
    });
    std::thread sampler;
    // The window is drawn and settled before it says it is ready for the flood.
    QTimer::singleShot(200, &app, [&] {
        const long long rss = statusField("VmRSS");
        const long long fds = openFds();
        const long long threads = statusField("Threads");
        watch.lastTick = now();
        ticker.start(1);
        sampler = std::thread(sample, std::cref(o), std::ref(watch));
        report("ready", {{"rss", rss}, {"fds", fds}, {"threads", threads}});
    });
    app.exec();
    if (sampler.joinable())
        sampler.join(); // it ends the process
    return 0;
}

int runFlood(int argc, char* argv[], Options o) {
    QCoreApplication app(argc, argv); // the namespace fixture runs `ip` through QProcess
    prepareController();
    Setup s{o, std::filesystem::read_symlink("/proc/self/exe").string(), {}, {}, {}, {}};
    const Network network(s);
    std::fprintf(stderr, "flood of %d s over %s; %u cores; tool drawn on Qt platform %s\n",
                 o.floodSeconds, s.network.c_str(), std::thread::hardware_concurrency(),
                 std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "default");
    const auto failed = [](const char* who, const std::string& why) {
        std::fprintf(stderr, "%s: failed: %s\n", who, why.c_str());
        return interrupted ? 130 : 1;
    };

    Child tool(s.self, roleArgs(s, "flood-tool"), s.toolNs);
    const auto ready = tool.next(60s);
    if (!ready || !ready->starts_with("ready "))
        return failed("tool", failure(ready, tool));
    const Fields before = fieldsOf(*ready);
    Child sender(s.self, roleArgs(s, "flood-sender"), s.peerNs);
    const auto sent = sender.next(std::chrono::seconds(o.floodSeconds) + 60s);
    if (!sent || !sent->starts_with("done "))
        return failed("sender", failure(sent, sender));
    tool.signal(SIGUSR1);
    const Fields flood = fieldsOf(*sent);
    sender.stop(10s);

    // The tool ends on its own; on the way it reports its RSS each second of the flood and its
    // state when it learnt that the flood was over.
    std::vector<Fields> rssLines;
    Fields ended;
    Fields done;
    for (;;) {
        const auto line = tool.next(listWait + 60s);
        if (line && line->starts_with("rss "))
            rssLines.push_back(fieldsOf(*line));
        else if (line && line->starts_with("flooded "))
            ended = fieldsOf(*line);
        else if (line && line->starts_with("done ")) {
            done = fieldsOf(*line);
            break;
        } else {
            return failed("tool", failure(line, tool));
        }
    }
    tool.stop(5s);

    const double seconds = double(flood.at("last") - flood.at("first")) / 1e9;
    const std::string idsText =
        o.floodIds > 0 ? "IDs from a set of " + std::to_string(o.floodIds) : std::string("new IDs");
    long long total = 0;
    for (const char* key : kindKeys)
        total += flood.at(key);
    std::fprintf(stderr,
                 "sender: %lld datagrams in %.1f s, %.0f a second, %lld sends failed: %lld device "
                 "answers with %s (%lld bytes each), %lld junk, %lld oversize (%zu bytes), "
                 "%lld invalid UTF-8, %lld empty, %lld nested %zu deep, %lld nested %zu deep; "
                 "then one answer of a new device%s\n",
                 total, seconds, double(total) / seconds, flood.at("failed"), flood.at("valid"),
                 idsText.c_str(), flood.at("bytes"), flood.at("junk"), flood.at("oversize"),
                 oversizeBytes, flood.at("utf8"), flood.at("empty"), flood.at("nested"),
                 nestedDepth, flood.at("nestedfit"), nestedFitDepth,
                 flood.at("newsent") ? "" : ", which could not be sent");

    std::string profile;
    for (const Fields& f : rssLines) {
        char text[48];
        std::snprintf(text, sizeof text, "%s%.0f s %.0f", profile.empty() ? "" : ", ",
                      double(f.at("at") - flood.at("first")) / 1e9, mib(f.at("kib")));
        profile += text;
    }
    std::fprintf(stderr, "tool: RSS in MiB, by time since the first send: %s\n", profile.c_str());

    const double peak = mib(done.at("hwm"));
    const bool capped = done.at("capped") != 0;
    if (ended.empty()) {
        std::fprintf(stderr, "tool: %s before the flood ended\n",
                     capped ? "stopped at the RSS cap" : "ended");
    } else {
        std::fprintf(stderr,
                     "tool at the end of the flood: RSS %.1f MiB (%.1f MiB before), %lld devices "
                     "listed, %lld datagrams dropped by a full receive buffer; %lld descriptors "
                     "(%lld before), %lld threads (%lld before; the sampling thread not "
                     "counted)\n",
                     mib(ended.at("rss")), mib(before.at("rss")), ended.at("rows"),
                     ended.at("drops"), ended.at("fds"), before.at("fds"), ended.at("threads"),
                     before.at("threads"));
    }
    std::fprintf(stderr,
                 "tool: peak RSS (VmHWM) %.1f MiB, largest 100 ms sample %.1f MiB; longest "
                 "event-loop gap %.1f ms during the flood, %.1f ms after it\n",
                 peak, mib(done.at("peak")), ms(done.at("gap")), ms(done.at("latergap")));
    const long long listedAt = done.at("listed");
    const double listMs = listedAt != 0 ? ms(listedAt - flood.at("new")) : 0;
    if (capped) {
        std::fprintf(stderr, "tool: stopped when its RSS passed the cap of %lld MiB (--rss-cap)\n",
                     o.rssCapMib);
    } else if (listedAt != 0) {
        std::fprintf(stderr, "tool: the new device listed %.0f ms after its answer was sent\n",
                     listMs);
    } else {
        // A list that stopped growing long before the wait was over had taken all it received:
        // the new device's one answer never reached it (most likely dropped by a full receive
        // buffer).
        std::fprintf(stderr,
                     "tool: the new device not listed within %lld s after the flood ended; the "
                     "list last grew %.1f s after the flood ended\n",
                     static_cast<long long>(listWait.count()),
                     double(done.at("grew") - flood.at("last")) / 1e9);
    }
    std::fprintf(stderr,
                 "tool at the end: RSS %.1f MiB, %lld devices listed, %lld datagrams dropped by a "
                 "full receive buffer; %lld descriptors, %lld threads\n",
                 mib(done.at("rss")), done.at("rows"), done.at("drops"), done.at("fds"),
                 done.at("threads"));

    const bool rssMet = done.at("hwm") * 1024 < rssTargetBytes;
    const bool listMet =
        listedAt != 0 && listMs <= double(std::chrono::milliseconds(listTarget).count());
    std::fprintf(stderr,
                 "targets: peak RSS under 400 MB (%.1f MiB) %s, new device listed within 2 s "
                 "after the flood %s\n",
                 mib(rssTargetBytes / 1024), rssMet ? "met" : "MISSED", listMet ? "met" : "MISSED");
    return rssMet && listMet ? 0 : 1;
}

} // namespace bench
