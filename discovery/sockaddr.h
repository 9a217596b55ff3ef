#pragma once

// Address <-> sockaddr_in, for the platform socket files alone. Include it after the platform's
// socket headers (arpa/inet.h and netinet/in.h, or winsock2.h and ws2tcpip.h), which declare
// what it uses under the same names on both.

#include "discovery/address.h"

#include <array>
#include <string>
#include <system_error>

namespace discovery {

// Throws std::system_error for a text that is no IPv4 address.
inline sockaddr_in toSockaddr(const Address& a) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(a.port);
    if (::inet_pton(AF_INET, a.ip.c_str(), &sa.sin_addr) != 1)
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "not an IPv4 address: " + a.ip);
    return sa;
}

inline Address fromSockaddr(const sockaddr_in& sa) {
    std::array<char, INET_ADDRSTRLEN> text{};
    ::inet_ntop(AF_INET, &sa.sin_addr, text.data(), text.size());
    return Address{text.data(), ntohs(sa.sin_port)};
}

} // namespace discovery
