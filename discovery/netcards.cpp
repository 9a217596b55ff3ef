/*
 * Copies the host's interfaces from Qt into plain records, turns them into the adapter address
 * list, and checks address texts. interfaceSource() holds the callable that supplies the
 * interfaces, by default platformInterfaces(), and adapterList() filters whatever it returns.
 */
#include "discovery/netcards.h"

#include <QHostAddress>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

namespace discovery {

std::vector<NetInterface> platformInterfaces() {
    std::vector<NetInterface> result;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        NetInterface entry;
        entry.name = iface.name().toStdString();
        const QString hardware = iface.hardwareAddress();
        // An empty hardware address adds no Link entry, so an interface may list only IP
        // addresses, or none at all.
        if (!hardware.isEmpty())
            entry.addresses.push_back({InterfaceAddress::Family::Link, hardware.toStdString()});
        const auto addresses = iface.addressEntries();
        for (const QNetworkAddressEntry& address : addresses) {
            const QHostAddress ip = address.ip();
            switch (ip.protocol()) {
            case QAbstractSocket::IPv4Protocol:
                entry.addresses.push_back(
                    {InterfaceAddress::Family::IPv4, ip.toString().toStdString()});
                break;
            case QAbstractSocket::IPv6Protocol:
                entry.addresses.push_back(
                    {InterfaceAddress::Family::IPv6, ip.toString().toStdString()});
                break;
            // Other protocols are skipped, but the interface is kept even when it has no addresses
            // left.
            default:
                break;
            }
        }
        result.push_back(std::move(entry));
    }
    return result;
}

InterfaceSource& interfaceSource() {
    // Made on the first call; because a reference is returned, assigning to it changes the source
    // for every later caller.
    static InterfaceSource source = platformInterfaces;
    return source;
}

std::vector<std::string> adapterList(const std::vector<NetInterface>& interfaces) {
    std::vector<std::string> list;
    for (const NetInterface& iface : interfaces) {
        for (const InterfaceAddress& address : iface.addresses) {
            // Only this one loopback address is left out; 127.0.0.2 and the like stay.
            if (address.family == InterfaceAddress::Family::IPv4 && address.text != "127.0.0.1")
                list.push_back(address.text);
        }
    }
    if (list.empty())
        list.emplace_back(noAdapterText);
    return list;
}

} // namespace discovery

bool is_ip(const std::string& address) {
    if (address.find('\0') != std::string::npos)
        return false; // inet_pton would stop at the NUL and judge only the text before it
    // An in6_addr is large enough for either family, so one buffer serves both parse attempts.
    in6_addr buffer{};
    return ::inet_pton(AF_INET, address.c_str(), &buffer) == 1 ||
           ::inet_pton(AF_INET6, address.c_str(), &buffer) == 1;
}
