#pragma once

#include <cstdint>
#include <string>

// An IPv4 address text in dotted-decimal form and a port: a bind address, a destination or the
// sender of a datagram.
struct Address {
    std::string ip;
    std::uint16_t port = 0;

    bool operator==(const Address&) const = default;
};

// "192.168.1.20:5002", the form every diagnostic line uses.
inline std::string toString(const Address& a) {
    return a.ip + ':' + std::to_string(a.port);
}
