#pragma once

// Peer <-> sockaddr_in, for the virtual device's platform socket files alone. Include it after
// the platform's socket headers (arpa/inet.h and netinet/in.h, or winsock2.h and ws2tcpip.h),
// which declare what it uses under the same names on both.

#include "tools/devicesocket.h"

namespace vdev {

// A text that is no IPv4 address gives 0.0.0.0.
inline sockaddr_in socketAddress(const Peer& peer) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(peer.port);
    ::inet_pton(AF_INET, peer.ip.c_str(), &address.sin_addr);
    return address;
}

inline Peer peerOf(const sockaddr_in& address) {
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    return {host, ntohs(address.sin_port)};
}

} // namespace vdev
