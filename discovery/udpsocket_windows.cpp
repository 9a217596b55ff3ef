// The discovery endpoint's sockets on Winsock. Windows hands a datagram broadcast to
// 255.255.255.255 to a socket bound to the unicast address of the interface it came in on, so
// the one socket also receives the broadcasts of devices on other subnets; the waiting thread
// is woken by an event.
#include "discovery/udpsocket.h"

// Winsock 2 before anything that includes windows.h, which would bring the old Winsock.
#include <winsock2.h>

#include <mswsock.h>
#include <windows.h>
#include <ws2tcpip.h>

#include "discovery/sockaddr.h"

#include <array>
#include <system_error>

namespace discovery {
namespace {

// Datagrams per receive() from the socket.
constexpr std::size_t chunk = 64;

// Any UDP datagram fits, so that an oversized one is seen with its full length: Winsock only
// says that a datagram did not fit, not how long it was.
constexpr std::size_t anyDatagram = 65536;

std::system_error lastError(const std::string& what) {
    return std::system_error(::WSAGetLastError(), std::system_category(), what);
}

void startWinsock() {
    static const int started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0)
        throw std::system_error(started, std::system_category(), "WSAStartup");
}

void setOption(SOCKET s, int option, int value, const char* name) {
    if (::setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&value), sizeof value) !=
        0)
        throw lastError(name);
}

// Without this, an ICMP "port unreachable" for an earlier send makes the next receive fail.
void ignoreUnreachable(SOCKET s) {
    BOOL off = FALSE;
    DWORD returned = 0;
    if (::WSAIoctl(s, SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &returned, nullptr,
                   nullptr) != 0)
        throw lastError("SIO_UDP_CONNRESET");
}

// The bound socket; nothing stays open when a step fails.
SOCKET openSocket(const Address& local, int receiveBuffer) {
    const sockaddr_in sa = toSockaddr(local);
    const SOCKET s =
        ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        throw lastError("socket");
    try {
        // The options must be set before the bind to take effect for it. No other socket, of
        // this user or another, may bind the address while this one holds it.
        setOption(s, SO_EXCLUSIVEADDRUSE, 1, "SO_EXCLUSIVEADDRUSE");
        setOption(s, SO_BROADCAST, 1, "SO_BROADCAST");
        setOption(s, SO_RCVBUF, receiveBuffer, "SO_RCVBUF");
        ignoreUnreachable(s);
        if (::bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
            throw lastError("bind " + toString(local));
    } catch (...) {
        ::closesocket(s);
        throw;
    }
    return s;
}

} // namespace

struct UdpSocket::Impl {
    Address local;
    std::size_t maxDatagram;
    SOCKET socket = INVALID_SOCKET;
    WSAEVENT readable = WSA_INVALID_EVENT; // set by Winsock when a datagram arrives
    HANDLE wake = nullptr;                 // manual reset: once set, it stays set
    std::vector<char> data = std::vector<char>(anyDatagram);

    Impl(const Address& address, std::size_t limit) : local(address), maxDatagram(limit) {}
    ~Impl() {
        closeSocket();
        if (readable != WSA_INVALID_EVENT)
            ::WSACloseEvent(readable);
        if (wake)
            ::CloseHandle(wake);
    }
    void closeSocket() noexcept {
        if (socket != INVALID_SOCKET)
            ::closesocket(socket);
        socket = INVALID_SOCKET;
    }
};

UdpSocket::UdpSocket(const Address& local, std::size_t maxDatagram, int receiveBuffer)
    : impl(std::make_unique<Impl>(local, maxDatagram)) {
    startWinsock();
    impl->wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!impl->wake)
        throw std::system_error(int(::GetLastError()), std::system_category(), "CreateEvent");
    impl->readable = ::WSACreateEvent();
    if (impl->readable == WSA_INVALID_EVENT)
        throw lastError("WSACreateEvent");
    impl->socket = openSocket(local, receiveBuffer);
    // Also makes the socket non-blocking, which receive() relies on.
    if (::WSAEventSelect(impl->socket, impl->readable, FD_READ) != 0)
        throw lastError("WSAEventSelect");
}

UdpSocket::~UdpSocket() = default;

std::size_t UdpSocket::socketCount() const noexcept {
    return 1; // Winsock grants the whole buffer
}

void UdpSocket::openBroadcastReceiver() {
    // The bound socket receives them already.
}

void UdpSocket::send(std::string_view data, const Address& to) {
    if (impl->socket == INVALID_SOCKET)
        throw std::system_error(std::make_error_code(std::errc::bad_file_descriptor),
                                "send on a closed endpoint");
    const sockaddr_in sa = toSockaddr(to);
    if (::sendto(impl->socket, data.data(), int(data.size()), 0,
                 reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == SOCKET_ERROR) {
        // The socket is non-blocking: a full send buffer is waited out like a blocking send.
        if (::WSAGetLastError() != WSAEWOULDBLOCK)
            throw lastError("sendto " + toString(to));
        WSAPOLLFD writable{impl->socket, POLLWRNORM, 0};
        ::WSAPoll(&writable, 1, -1);
        if (::sendto(impl->socket, data.data(), int(data.size()), 0,
                     reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == SOCKET_ERROR)
            throw lastError("sendto " + toString(to));
    }
}

bool UdpSocket::wait() {
    const std::array<HANDLE, 2> events{impl->wake, impl->readable};
    const DWORD which =
        ::WSAWaitForMultipleEvents(DWORD(events.size()), events.data(), FALSE, WSA_INFINITE, FALSE);
    if (which == WSA_WAIT_FAILED)
        throw lastError("WSAWaitForMultipleEvents");
    if (which == WSA_WAIT_EVENT_0)
        return false;
    // Winsock sets the event again after the next receive if datagrams are still waiting.
    ::WSAResetEvent(impl->readable);
    return true;
}

bool UdpSocket::receive(std::vector<Datagram>& out) {
    for (std::size_t i = 0; i < chunk; ++i) {
        sockaddr_in sender{};
        int senderSize = sizeof sender;
        const int n = ::recvfrom(impl->socket, impl->data.data(), int(impl->data.size()), 0,
                                 reinterpret_cast<sockaddr*>(&sender), &senderSize);
        if (n == SOCKET_ERROR) {
            const int error = ::WSAGetLastError();
            if (error == WSAEWOULDBLOCK)
                return false;
            // Left over from an earlier send to a closed port, or a datagram longer than any.
            if (error == WSAECONNRESET || error == WSAEMSGSIZE)
                continue;
            throw lastError("recvfrom");
        }
        Datagram& d = out.emplace_back();
        d.size = std::size_t(n);
        if (d.size <= impl->maxDatagram)
            d.bytes.assign(impl->data.data(), d.size);
        d.from = fromSockaddr(sender);
    }
    return true;
}

std::optional<std::uint64_t> UdpSocket::systemDrops() const noexcept {
    // Winsock keeps no count of the datagrams a full receive buffer dropped.
    return std::nullopt;
}

bool UdpSocket::wake() noexcept {
    return ::SetEvent(impl->wake) != 0;
}

void UdpSocket::close() noexcept {
    impl->closeSocket();
}

} // namespace discovery
