#pragma once

#include "devicelist/registry.h"
#include "discovery/address.h"
#include "discovery/udpsocket.h"
#include "protocol/json.h"
#include "protocol/messages.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace cli {

// Thrown when no endpoint can be had: no adapter, a bad address, or a bind that failed.
class AdapterError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One device record as it arrived: its datagram, its sender and the adapter it came in on. The
// record is kept as its text, which costs little more than the datagram whatever it holds.
struct Answer {
    std::string text;  // a JSON object with a text "DevID"
    std::string devId; // its "DevID"
    Address from;
    std::string adapter;
    const std::string& id() const { return devId; }
    protocol::Json record() const { return protocol::readJson(text); }
};

// The answers of one query: one per device, sender and adapter, the latest one, in order of
// first arrival, found by a hash. Holds at most `bound` of them, like the window's list.
class AnswerSet {
  public:
    static constexpr std::size_t defaultBound = devicelist::DeviceRegistry::defaultMaxDevices;

    explicit AnswerSet(std::size_t bound = defaultBound) : bound(bound) {}

    // Keeps `a` in place of the earlier answer of its device, sender and adapter. A new one
    // beyond the bound is not kept but counted.
    void add(Answer a);
    const std::vector<Answer>& list() const { return answers; }
    // New answers that were not kept because the bound was reached.
    std::size_t notKept() const { return dropped; }

  private:
    std::vector<Answer> answers;
    std::unordered_map<std::string, std::size_t> index; // key of an answer -> its place
    std::size_t bound;
    std::size_t dropped = 0;
};

// The endpoints of one command: one per adapter, each bound like the window's (same ports, same
// lock, so that a window on the same adapter is not robbed of its answers). Needs a running Qt
// application on this thread.
class Session {
  public:
    static constexpr std::uint16_t localPort = protocol::toolPort;
    static constexpr std::uint16_t remotePort = protocol::devicePort;

    // Binds every adapter given. Throws AdapterError naming the adapter that failed.
    explicit Session(const std::vector<std::string>& adapters);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Broadcasts the configuration query on every endpoint, again every `resend`, and collects
    // the records that arrive until `done` is true for them or `wait` has passed.
    using Done = std::function<bool(const std::vector<Answer>&)>;
    AnswerSet query(std::chrono::milliseconds wait, const Done& done = {});

    // What a scan found, in how many query rounds, and how many answers the system dropped in
    // the last one (none where it does not count them).
    struct Scan {
        AnswerSet answers;
        int rounds = 0;
        std::optional<std::uint64_t> lost;
    };
    // The configuration query in rounds, as the window's refresh sends it: a round ends once no
    // answer has come for DeviceList::roundQuiet, or `wait` after its query; then the query goes
    // out again while the round lost answers or, where the system does not count them, brought
    // new ones, at most `rounds` times in all. Listens at least `wait` in all, unless `done`
    // becomes true for the answers, which ends it at once.
    Scan scan(std::chrono::milliseconds wait, int rounds, const Done& done = {});

    // Sends one datagram through the endpoint of `adapter` to the device at `ip`, port 5002.
    void send(const std::string& adapter, const std::string& bytes, const std::string& ip);

    // An answer too long to be received whole, which cannot be read: its sender and length.
    struct TooLong {
        Address from;
        std::size_t bytes;
    };
    static constexpr std::size_t maxTooLong = 64;
    // The answers of the last query or scan that were too long, the latest of each sender, at
    // most maxTooLong senders.
    const std::vector<TooLong>& tooLong() const { return tooLongAnswers; }

  private:
    struct Endpoint;
    void noteTooLong(const Datagram& d);

    std::vector<std::unique_ptr<Endpoint>> endpoints;
    std::vector<TooLong> tooLongAnswers;

    // Collects the records every endpoint receives into `answers` while the connections last;
    // `taken` runs after each batch with the number of records in it.
    std::vector<QMetaObject::Connection> collect(QObject& context, AnswerSet& answers,
                                                 std::function<void(std::size_t)> taken);
    // Broadcasts the configuration query once on every endpoint.
    void broadcast();
    // Datagrams the system dropped so far on every endpoint; none when one does not tell.
    std::optional<std::uint64_t> systemDrops() const;
};

// The adapter list as the window offers it; the addresses only, without the placeholder.
std::vector<std::string> adapters();

} // namespace cli
