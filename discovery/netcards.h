#pragma once

#include <functional>
#include <string>
#include <vector>

namespace discovery {

// One address of a network interface as the platform reports it.
struct InterfaceAddress {
    enum class Family { Link, IPv4, IPv6 };
    Family family;
    std::string text;
};

struct NetInterface {
    std::string name;
    std::vector<InterfaceAddress> addresses;
};

using InterfaceSource = std::function<std::vector<NetInterface>()>;

// The host's interfaces with their addresses, in the platform's order.
std::vector<NetInterface> platformInterfaces();

// The interface source used by the main window; tests replace it with a fixed list.
InterfaceSource& interfaceSource();

// The adapter list: every IPv4 address text except "127.0.0.1", in the platform's order, or the
// placeholder "本机无网卡" alone when there is none.
std::vector<std::string> adapterList(const std::vector<NetInterface>& interfaces);

inline constexpr const char* noAdapterText = "本机无网卡";

} // namespace discovery

// True when the text parses as an IP address.
bool is_ip(const std::string& address);
