#pragma once

#include "discovery/address.h"
#include "discovery/udpsocket.h"
#include "protocol/messages.h"

#include <QMetaType>
#include <QObject>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using DatagramBatch = std::vector<Datagram>;
Q_DECLARE_METATYPE(DatagramBatch)

namespace discovery {

// The tool's one UDP endpoint: an IPv4 socket bound to (adapter address, local port) that may
// broadcast, with a receiver thread that only receives and queues; the endpoint's own thread
// hands the queued datagrams on in batches. A second socket takes the datagrams broadcast to
// 255.255.255.255 on the local port that arrive on the adapter's interface: devices that cannot
// reach the tool by unicast answer that way.
class Endpoint : public QObject {
    Q_OBJECT

  public:
    static constexpr std::size_t maxDatagram = protocol::maxDatagram;
    // Most datagrams per datagramsReceived; between batches the event loop runs other events.
    static constexpr std::size_t maxBatch = 256;
    // Batches are sized so that handling one takes about this long, judged by the previous one.
    static constexpr std::chrono::milliseconds batchTime{10};
    // Datagrams received but not yet handed on, at most: far above a burst of 10,000 answers,
    // and a bound on memory whatever arrives. Beyond it datagrams are dropped and counted.
    static constexpr std::size_t maxWaiting = 65536;
    static constexpr std::size_t maxWaitingBytes = 64 * 1024 * 1024;

    // Opens the endpoint; throws std::system_error when the socket cannot be made or bound, and
    // nothing stays open then. When broadcasts cannot be taken, one diagnostic line says so and
    // the endpoint works without.
    Endpoint(std::string localip, std::uint16_t localport, std::uint16_t remoteport,
             QObject* parent = nullptr);
    // For tests: a smaller bound on the datagrams waiting to be handed on.
    void setMaxWaiting(std::size_t datagrams);
    // For tests: the datagrams the receiver has taken from its sockets so far, queued or dropped.
    std::size_t taken() const;
    ~Endpoint() override;

    // Prints the destination, then sends one datagram. Throws std::system_error on failure.
    void send(std::string_view data, const Address& addr);
    // Stops the receiver: wakes it and waits for it at most 0.1 s. Nothing is emitted after it
    // returns, also not what was received before. True when the receiver ended within the wait
    // (also when it had ended before).
    bool close();

    // Datagrams the system dropped before the receiver could take them (UdpSocket::systemDrops).
    std::optional<std::uint64_t> systemDrops() const noexcept;
    // Forgets the datagrams received but not yet handed on: what arrived before a fresh start
    // must not come after it.
    void discardWaiting();

    const std::string& localIp() const { return localAddress; }
    std::uint16_t localPort() const { return localPortNumber; }
    std::uint16_t remotePort() const { return devicePortNumber; }

  Q_SIGNALS:
    // On the endpoint's thread, batches in order of receipt, each with 1 to maxBatch datagrams.
    // The consumer's time per batch sets the size of the next, so that a burst never keeps the
    // event loop from running for long.
    void datagramsReceived(const DatagramBatch& batch);

  private:
    struct Shared;

    // The receive loop, the receiver thread's body.
    static void receiveLoop(const std::shared_ptr<Shared>& shared);
    // Runs on the endpoint's thread: emits one batch from the queue, and posts itself again
    // while more are queued.
    void handOff();

    std::string localAddress;
    std::uint16_t localPortNumber;
    std::uint16_t devicePortNumber;
    std::shared_ptr<Shared> shared; // receive state shared with the receiver thread
    std::size_t batchSize = 32;     // datagrams in the next batch, 1 to maxBatch
    std::thread receiver;
};

// On the consumer's thread, once per datagram in order, right before it is handled: prints the
// datagram as text with passwords masked, then its sender (an empty datagram prints an empty
// line), or one failure line for a datagram that is too long (with its sender: that device
// cannot be read) or not valid UTF-8. Returns whether it is to be handled: only a non-empty
// datagram that fits and is valid UTF-8 is. `masked`, when given, receives the masked text
// printed, so that the handler need not mask it again.
bool announce(const Datagram& datagram, std::string* masked = nullptr);

} // namespace discovery
