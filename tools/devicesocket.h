#pragma once

// The virtual device's sockets and its wait for datagrams or a stop request, behind an interface
// that names no platform (devicesocket_posix.cpp, devicesocket_windows.cpp).

#include "discovery/address.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vdev {

// An address and port, as the tool's own parts name one.
using Peer = Address;

// "ip:port".
inline std::string text(const Peer& peer) {
    return toString(peer);
}

// A UDP socket bound to (ip, port) with address reuse on, so that devices of several runs may
// share an address; broadcasting allowed when `broadcast`.
class DeviceSocket {
  public:
    // Throws std::runtime_error that names the failed step.
    DeviceSocket(const std::string& ip, std::uint16_t port, bool broadcast);
    ~DeviceSocket();
    DeviceSocket(const DeviceSocket&) = delete;
    DeviceSocket& operator=(const DeviceSocket&) = delete;

    // One waiting datagram of up to 65,536 bytes into `bytes`; false with the reason in `error`.
    bool receive(std::string& bytes, Peer& from, std::string& error);
    // The bytes sent, or -1 with the reason in `error`.
    long send(std::string_view bytes, const Peer& to, std::string& error);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl;
    friend std::vector<std::size_t> waitForDatagrams(const std::vector<DeviceSocket*>& sockets);
};

// Whether datagrams broadcast to 255.255.255.255 reach only a socket bound to that address
// (Linux), rather than also every socket bound to a unicast address of the interface they came in
// on (Windows).
bool broadcastsNeedOwnSocket();

// From now on SIGINT and SIGTERM (on Windows Ctrl+C, Ctrl+Break and closing the console) ask
// the wait below to stop instead of ending the program.
void catchStopRequests();

// Blocks until some of `sockets` have a datagram waiting and returns their positions, or returns
// nothing once a stop is requested. Throws std::runtime_error when the wait fails.
std::vector<std::size_t> waitForDatagrams(const std::vector<DeviceSocket*>& sockets);

} // namespace vdev
