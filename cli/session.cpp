/*
 * Opens one UDP endpoint per IPv4 adapter, each with an AdapterLock on the local port, and uses
 * them to broadcast the configuration query and gather device records. collect connects each
 * endpoint's datagram batches to an AnswerSet, keeping only announcing datagrams that a throwaway
 * DeviceRegistry accepts. query and scan each run a local QEventLoop around collect, broadcasting
 * again or running further rounds until a deadline or the `done` test ends the wait.
 * tooLongAnswers is cleared at the start of each query and scan and filled by noteTooLong
 * meanwhile; send reaches one device through the endpoint of a named adapter.
 */
#include "cli/session.h"

#include "devicelist/devicelist.h"
#include "discovery/adapterlock.h"
#include "discovery/netcards.h"
#include "discovery/udpsearch.h"
#include "protocol/diag.h"
#include "protocol/messages.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <exception>

namespace cli {

namespace {
// The query is sent again while waiting: a datagram lost on the way must not lose the device.
constexpr std::chrono::milliseconds resendEvery{500};
} // namespace

// The lock is made before the socket on the same adapter and port; both are owned here.
struct Session::Endpoint {
    std::string adapter;
    std::unique_ptr<discovery::AdapterLock> lock;
    std::unique_ptr<discovery::Endpoint> socket;
};

// Adapters are checked and opened in order; the first one that is no IPv4 address or cannot be
// opened ends construction with AdapterError, the underlying error's text included, so a Session
// exists only with every adapter open.
Session::Session(const std::vector<std::string>& adapters) {
    if (adapters.empty())
        throw AdapterError("no IPv4 adapter besides 127.0.0.1");
    for (const std::string& adapter : adapters) {
        if (!is_ip(adapter))
            throw AdapterError("not an IPv4 address: " + adapter);
        auto e = std::make_unique<Endpoint>();
        e->adapter = adapter;
        try {
            e->lock = std::make_unique<discovery::AdapterLock>(adapter, localPort);
            e->socket = std::make_unique<discovery::Endpoint>(adapter, localPort, remotePort);
        } catch (const std::exception& error) {
            throw AdapterError("cannot use the adapter " + adapter + ": " + error.what());
        }
        endpoints.push_back(std::move(e));
    }
}

// Closes every socket before the endpoints themselves are freed.
Session::~Session() {
    for (auto& e : endpoints)
        e->socket->close();
}

// Keyed by device ID, sender IP and adapter joined by NUL bytes: a repeated answer replaces the
// earlier one in place, while a device heard on two adapters is kept twice. Once `bound` entries
// exist, new keys are only counted in `dropped`; replacements still happen.
void AnswerSet::add(Answer a) {
    std::string key = a.devId + '\0' + a.from.ip + '\0' + a.adapter;
    if (const auto it = index.find(key); it != index.end()) {
        answers[it->second] = std::move(a);
        return;
    }
    if (answers.size() >= bound) {
        ++dropped;
        return;
    }
    index.emplace(std::move(key), answers.size());
    answers.push_back(std::move(a));
}

// Each connection has `context` as receiver, so it ends when `context` goes; they are returned so
// the caller can disconnect sooner. `answers` is used by reference and must outlive them. `taken`
// gets the count of device records in each batch, zero included.
std::vector<QMetaObject::Connection> Session::collect(QObject& context, AnswerSet& answers,
                                                      std::function<void(std::size_t)> taken) {
    std::vector<QMetaObject::Connection> connections;
    for (auto& e : endpoints) {
        const std::string adapter = e->adapter;
        connections.push_back(
            QObject::connect(e->socket.get(), &discovery::Endpoint::datagramsReceived, &context,
                             [this, &answers, taken, adapter](const DatagramBatch& batch) {
                                 std::size_t records = 0;
                                 for (const Datagram& d : batch) {
                                     // A datagram over the size limit is noted and still handled
                                     // like any other.
                                     if (d.size > discovery::Endpoint::maxDatagram)
                                         noteTooLong(d);
                                     if (!discovery::announce(d))
                                         continue;
                                     try {
                                         const protocol::Json record = protocol::readJson(d.bytes);
                                         // The registry's own check of what counts as a device
                                         // record.
                                         devicelist::DeviceRegistry check;
                                         std::string id = check.store(record, d.bytes, d.from);
                                         answers.add({d.bytes, std::move(id), d.from, adapter});
                                         ++records;
                                     } catch (const std::exception&) {
                                         continue; // not a device record: nothing to list
                                     }
                                 }
                                 taken(records);
                             }));
    }
    return connections;
}

// Sends the query to the limited broadcast address through every endpoint.
void Session::broadcast() {
    for (auto& e : endpoints) {
        try {
            e->socket->send(protocol::configQuery(), {"255.255.255.255", remotePort});
        } catch (const std::exception&) {
            // A send that fails now may work on the next try; the wait ends regardless.
        }
    }
}

// The sum over all endpoints, or nothing when any one cannot say.
std::optional<std::uint64_t> Session::systemDrops() const {
    std::uint64_t sum = 0;
    for (const auto& e : endpoints) {
        const std::optional<std::uint64_t> drops = e->socket->systemDrops();
        if (!drops)
            return std::nullopt;
        sum += *drops;
    }
    return sum;
}

// Broadcasts at once and every 500 ms until `wait` has passed, or until `done`, asked after every
// batch, accepts the answers so far.
AnswerSet Session::query(std::chrono::milliseconds wait, const Done& done) {
    AnswerSet answers;
    tooLongAnswers.clear();
    QEventLoop loop;
    const auto connections = collect(loop, answers, [&](std::size_t) {
        if (done && done(answers.list()))
            loop.quit();
    });
    QTimer resend;
    QObject::connect(&resend, &QTimer::timeout, &loop, [this] { broadcast(); });
    QTimer::singleShot(wait, &loop, &QEventLoop::quit);
    broadcast();
    resend.start(resendEvery);
    loop.exec();
    for (const auto& c : connections)
        QObject::disconnect(c);
    return answers;
}

// Each round broadcasts once and ends when no device record has come for roundQuiet or when `wait`
// has passed in it, whichever is first. Another round follows when the system dropped answers
// during this one, or, where drops cannot be known, when it found new devices, up to `rounds` in
// all. The loop ends once the rounds are over and `wait` has passed since the first query, or when
// `done` accepts.
Session::Scan Session::scan(std::chrono::milliseconds wait, int rounds, const Done& done) {
    Scan out;
    tooLongAnswers.clear();
    QEventLoop loop;
    bool waited = false; // `wait` has passed since the first query
    bool roundsOver = false;
    std::size_t answersAtRoundStart = 0;
    std::optional<std::uint64_t> dropsAtRoundStart;
    QTimer quiet;     // no answer for a while: the round is over
    QTimer roundWait; // a round that never goes quiet ends too
    quiet.setSingleShot(true);
    quiet.setInterval(devicelist::DeviceList::roundQuiet);
    roundWait.setSingleShot(true);
    roundWait.setInterval(wait);

    const auto startRound = [&] {
        // The count before the query: what the system drops from now on is this round's.
        dropsAtRoundStart = systemDrops();
        answersAtRoundStart = out.answers.list().size();
        ++out.rounds;
        diag::line("finding");
        broadcast();
        quiet.start();
        roundWait.start();
    };
    const auto lostInRound = [&]() -> std::optional<std::uint64_t> {
        const std::optional<std::uint64_t> drops = systemDrops();
        if (!drops || !dropsAtRoundStart)
            return std::nullopt;
        return *drops - *dropsAtRoundStart;
    };
    const auto endRound = [&] {
        quiet.stop();
        roundWait.stop();
        const std::optional<std::uint64_t> lost = lostInRound();
        const std::size_t added = out.answers.list().size() - answersAtRoundStart;
        diag::line("search round " + std::to_string(out.rounds) + ": " + std::to_string(added) +
                   " new devices, " + (lost ? std::to_string(*lost) : std::string("unknown")) +
                   " answers dropped by the system");
        // Where losses cannot be seen, a round that brought new devices may have lost others.
        const bool again = lost ? *lost > 0 : added > 0;
        // With rounds = 3: round 1 finds 5 devices, drops unknown, so round 2 starts; round 2
        // finds none and the rounds are over.
        if (again && out.rounds < rounds) {
            startRound();
            return;
        }
        roundsOver = true;
        if (waited)
            loop.quit();
    };
    const auto connections = collect(loop, out.answers, [&](std::size_t records) {
        if (done && done(out.answers.list())) {
            loop.quit();
            return;
        }
        // Only batches holding device records keep a round open; other datagrams do not delay its
        // end.
        if (records > 0 && !roundsOver)
            quiet.start();
    });
    QObject::connect(&quiet, &QTimer::timeout, &loop, endRound);
    QObject::connect(&roundWait, &QTimer::timeout, &loop, endRound);
    // The overall wait: rounds that end sooner still leave the loop listening until this fires.
    QTimer::singleShot(wait, &loop, [&] {
        waited = true;
        if (roundsOver)
            loop.quit();
    });
    startRound();
    loop.exec();
    for (const auto& c : connections)
        QObject::disconnect(c);
    // What the system dropped while the scan listened after its last round counts for that
    // round: those answers are missing as well.
    out.lost = lostInRound();
    return out;
}

// One entry per sender, keeping the latest size; at most maxTooLong senders are noted.
void Session::noteTooLong(const Datagram& d) {
    const auto same = std::find_if(tooLongAnswers.begin(), tooLongAnswers.end(),
                                   [&](const TooLong& t) { return t.from == d.from; });
    if (same != tooLongAnswers.end())
        same->bytes = d.size;
    else if (tooLongAnswers.size() < maxTooLong)
        tooLongAnswers.push_back({d.from, d.size});
}

// Uses the first endpoint on `adapter`; errors from the socket's send reach the caller.
void Session::send(const std::string& adapter, const std::string& bytes, const std::string& ip) {
    for (auto& e : endpoints) {
        if (e->adapter == adapter) {
            e->socket->send(bytes, {ip, remotePort});
            return;
        }
    }
    throw AdapterError("no endpoint on the adapter " + adapter);
}

// The system's interface addresses, kept where is_ip accepts them.
std::vector<std::string> adapters() {
    std::vector<std::string> out;
    for (const std::string& card : discovery::adapterList(discovery::interfaceSource()()))
        if (is_ip(card))
            out.push_back(card);
    return out;
}

} // namespace cli
