#pragma once

#include "discovery/address.h"

#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

class QObject;

// The tool's one UDP endpoint: an IPv4 socket bound to (adapter address, local port) that may
// broadcast, with a receiver thread that hands every datagram to the owner on the GUI thread.
// A second socket takes the datagrams broadcast to 255.255.255.255 on the local port that arrive
// on the adapter's interface: devices that cannot reach the tool by unicast answer that way.
class SearchDevice {
  public:
    // Runs on the owner's thread for each received datagram, in order of receipt. A throw is
    // reported as one diagnostic line and the next datagram follows.
    using Handler = std::function<void(const std::string& bytes, const Address& from)>;

    static constexpr std::size_t maxDatagram = 2048;

    // Opens the endpoint; throws std::system_error when the socket cannot be made or bound. When
    // broadcasts cannot be taken, one diagnostic line says so and the endpoint works without.
    // `window` is the context of every hand-off: once it is destroyed nothing more reaches
    // `devAdd`.
    SearchDevice(std::string localip, std::uint16_t localport, std::uint16_t remoteport,
                 QObject* window, Handler devAdd);
    ~SearchDevice();
    SearchDevice(const SearchDevice&) = delete;
    SearchDevice& operator=(const SearchDevice&) = delete;

    // Prints the destination, then sends one datagram. Throws std::system_error on failure.
    void send(std::string_view data, const Address& addr);
    // Stops the receiver: wakes it and waits for it at most 0.1 s.
    void close();

    const std::string& localIp() const { return _localip; }
    std::uint16_t localPort() const { return _localport; }
    std::uint16_t remotePort() const { return _remoteport; }

  private:
    struct Shared;

    // Opens the broadcast receiver into `shared`, or prints why there is none.
    void openBroadcastReceiver(Shared& shared) const noexcept;
    // The receive loop, the receiver thread's body.
    static void searchDeviceProcess(const std::shared_ptr<Shared>& shared);
    // Receives one datagram from `socket` and hands it on; with `onlyInterface` other than 0,
    // one that came in on another interface is dropped without a word.
    static void receiveOne(const std::shared_ptr<Shared>& shared, int socket, int onlyInterface);
    // Queues one datagram for the owner and wakes the owner's thread if no wake-up is pending.
    static void queueForOwner(const std::shared_ptr<Shared>& shared, std::string bytes,
                              const Address& from);
    // Runs on the owner's thread: hands a bounded batch of queued datagrams to the handler.
    static void handOff(const std::shared_ptr<Shared>& shared);

    std::string _localip;
    std::uint16_t _localport;
    std::uint16_t _remoteport;
    QPointer<QObject> _window;
    int _udpSocket = -1;
    std::shared_ptr<Shared> _shared; // receive state shared with the receiver thread
    std::thread _searchDeviceProcessHandle;
};
