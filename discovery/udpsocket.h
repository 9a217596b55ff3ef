#pragma once

// The operating system's side of the discovery endpoint, behind an interface that names no
// platform: one implementation file per platform provides it (udpsocket_linux.cpp).

#include "discovery/address.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One received datagram.
struct Datagram {
    std::string bytes;    // the datagram's bytes; empty when it did not fit (see size)
    std::size_t size = 0; // its full length as received; above the receive limit it was dropped
    Address from;         // the sender
};

namespace discovery {

// An IPv4 UDP socket bound to (address, port) that may broadcast, optionally with a second
// receiver for what is broadcast to 255.255.255.255 on the same port, and a wake-up for the
// thread that waits on them.
//
// One thread waits and receives; any thread may wake it. Sending may run on another thread while
// the receiving one waits, but not after close().
class UdpSocket {
  public:
    // What a burst of answers needs, in bytes of receive buffer as the system counts them.
    static constexpr int wantedReceiveBuffer = 8 * 1024 * 1024;

    // Broadcasting allowed before the bind, and the address and port are this socket's alone:
    // binding them while it holds them fails, except for a socket of the same user that asks to
    // share them, which is then given none of the datagrams. Where the system grants less
    // receive buffer than `receiveBuffer` per socket, several sockets share the address, each
    // sender's datagrams going to one of them, so that a burst of answers still fits. Datagrams
    // longer than `maxDatagram` are reported by size only. Throws std::system_error; nothing
    // stays open then.
    UdpSocket(const Address& local, std::size_t maxDatagram,
              int receiveBuffer = wantedReceiveBuffer);
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Also takes the datagrams broadcast to 255.255.255.255 on the local port that arrive on the
    // interface carrying the local address, through a receiver that shares its address with
    // other sockets (copies of the tool on other adapters). Throws when that cannot be had; the
    // socket then works without.
    void openBroadcastReceiver();

    // Sends one datagram to `to`. Throws std::system_error.
    void send(std::string_view data, const Address& to);

    // Blocks until a datagram may be waiting (true) or wake() has been called (false).
    bool wait();
    // Appends, without blocking, up to one chunk of waiting datagrams from each receiver, in
    // order of receipt per receiver. Returns whether more may be waiting. Throws
    // std::system_error when a receive fails; what was taken before is in `out`.
    bool receive(std::vector<Datagram>& out);
    // How many datagrams the system has dropped on the way to these sockets so far because
    // their receive buffers were full, as of the last receive that drained them; none where the
    // platform keeps no such count. Safe from any thread.
    std::optional<std::uint64_t> systemDrops() const noexcept;
    // How many sockets share the local address (at least 1).
    std::size_t socketCount() const noexcept;
    // Makes every later wait() return false at once; false when that could not be arranged. Safe
    // from any thread, also after close().
    bool wake() noexcept;
    // Releases the sockets; the wake-up stays usable. Called by the receiving thread.
    void close() noexcept;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace discovery
