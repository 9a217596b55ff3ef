/*
 * Runs the tool's side of the burst benchmark and formats the key=value lines every role reports.
 * prepareTool must run before the MainWindow is built, so that the window sees only the benchmark
 * adapter. deviceModel then finds the list model that runBurstTool watches. runBurstTool counts
 * rows on model signals and on a 1 ms timer, and stops once o.devices rows carry the prefix or the
 * count stops changing. It then reports the listed count, the longest event-loop gap, CPU time,
 * socket drops and peak RSS.
 */
#include "tools/bench_role.h"

#include "app/window.h"
#include "discovery/netcards.h"
#include "protocol/diag.h"
#include "protocol/json.h"

#include <QAbstractEventDispatcher>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QTimer>

#include <algorithm>

namespace bench {
namespace {

// Once at least one row is listed, a row count that stays unchanged this long ends the run; with
// no rows, firstAnswerWait applies instead.
constexpr auto toolQuiet = 10s;

} // namespace

void report(const std::string& word,
            std::initializer_list<std::pair<const char*, long long>> values) {
    // For example, word "done" with {{"rows", 5}} gives "done rows=5".
    std::string line = word;
    for (const auto& [key, value] : values)
        line += ' ' + std::string(key) + '=' + std::to_string(value);
    report(line);
}

int fail(const std::string& why) {
    report("fail " + why);
    return 1;
}

int countOurs(const std::vector<std::string>& answers, const std::string& idPrefix) {
    int ours = 0;
    for (const std::string& a : answers) {
        // An answer that throws ProtocolError while parsing is skipped and not counted.
        try {
            const protocol::Json record = protocol::readJson(a);
            const auto id = record.find("DevID");
            // Counts only when "DevID" exists and is a string; a numeric ID with the right digits
            // is not counted.
            ours += id != record.end() && id->is_string() &&
                            id->get<std::string>().starts_with(idPrefix)
                        ? 1
                        : 0;
        } catch (const protocol::ProtocolError&) {
        }
    }
    return ours;
}

// ---- the tool's role ----------------------------------------------------------------------

void prepareTool(QApplication& app, const std::string& toolIp) {
    diag::setBuffered(true);
    // Buffered diagnostics are written just before the event loop waits, so there is one write per
    // loop turn.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     &app, [] { diag::flush(); });
    // The window sees a single IPv4 adapter named "bench" holding toolIp.
    discovery::interfaceSource() = [toolIp] {
        return std::vector<discovery::NetInterface>{
            {"bench", {{discovery::InterfaceAddress::Family::IPv4, toolIp}}}};
    };
}

QAbstractItemModel* deviceModel(MainWindow& w, const std::string& toolIp, std::string& why) {
    if (!w.endpoint()) {
        why = "the tool has no endpoint on " + toolIp + " (is another copy using it?)";
        return nullptr;
    }
    auto* list = w.findChild<QAbstractItemView*>(QStringLiteral("twDevList"));
    if (!list || !list->model()) {
        why = "the window has no device list named twDevList";
        return nullptr;
    }
    return list->model();
}

// The real window, its adapter pointed at the tool's address. The list is found by name and
// counted through its model, whatever kind of view shows it; the device ID is its first column.
int runBurstTool(int argc, char* argv[], const Options& o) {
    QApplication app(argc, argv);
    prepareTool(app, o.toolIp);
    MainWindow w;
    w.show();
    std::string why;
    QAbstractItemModel* model = deviceModel(w, o.toolIp, why);
    if (!model)
        return fail(why);

    // Scans every row on each call, so count calls it only once the row count alone could already
    // be enough.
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
    // Both count and the ticker can call this; without the guard a second call would add cpuTime
    // again.
    const auto finish = [&] {
        if (finished)
            return;
        finished = true;
        // Counts the stretch from the last tick to the end as a gap too.
        longestGap = std::max(longestGap, now() - lastTick);
        // cpuUsed was set to -cpuTime() at ready, so this leaves the CPU used since ready.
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
        // For example, with no rows yet the run ends 30 s after ready, because changedAt was set
        // then.
        const auto quiet = rows == 0 ? firstAnswerWait : toolQuiet;
        if (t - changedAt > std::chrono::nanoseconds(quiet).count())
            finish();
    });
    // The window is drawn and settled before it says it is ready for the burst.
    QTimer::singleShot(200, &app, [&] {
        // Both clocks start here so that neither gaps nor quiet time count the window's startup.
        lastTick = changedAt = now();
        report("ready", {{"rss", statusField("VmRSS")}, {"clock", lastTick}});
        cpuUsed = -cpuTime();
        // A 1 ms period makes any longer interval between ticks measure time the event loop was
        // blocked.
        ticker.start(1);
    });
    app.exec();
    report("done", {{"listed", ours()},
                    {"rows", rows},
                    {"at", changedAt},
                    {"gap", longestGap},
                    {"cpu", cpuUsed},
                    {"drops", socketDrops(o.toolIp, answerPort)},
                    {"hwm", statusField("VmHWM")}});
    return 0;
}

} // namespace bench
