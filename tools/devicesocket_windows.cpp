// The virtual device's sockets on Winsock. Windows hands a broadcast to a socket bound to the
// unicast address of the interface it came in on, so the devices hear broadcasts without a
// socket of their own for them.
#include "tools/devicesocket.h"

// Winsock 2 before anything that includes windows.h, which would bring the old Winsock.
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include "discovery/sockaddr.h"

#include <atomic>
#include <stdexcept>
#include <system_error>

namespace vdev {
namespace {

// Atomic, because the console control handler runs on a thread of its own, not the waiting one.
std::atomic<bool> stopRequested = false;

// Returning TRUE reports the event as handled, so the default handler, which ends the process, is
// not run for it.
BOOL WINAPI requestStop(DWORD) {
    stopRequested = true;
    return TRUE;
}

// How often the wait looks at the stop request: WSAPoll cannot be woken by it.
constexpr INT stopCheck = 100; // ms

// Turns the calling thread's last Winsock error code into its system message text.
std::string lastError() {
    return std::system_category().message(::WSAGetLastError());
}

// The function-local static runs WSAStartup once per process, at the first socket. Its
// initialisation is thread-safe, and if it throws, the next construction tries again. Nothing here
// calls WSACleanup.
void startWinsock() {
    static const bool started = [] {
        WSADATA data;
        if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
            throw std::runtime_error("WSAStartup failed");
        return true;
    }();
    (void)started;
}

} // namespace

// socket stays INVALID_SOCKET until creation succeeds, so the destructor closes only a real
// socket, even when the constructor throws after creating it.
struct DeviceSocket::Impl {
    SOCKET socket = INVALID_SOCKET;
    ~Impl() {
        if (socket != INVALID_SOCKET)
            ::closesocket(socket);
    }
    void setOption(int option) {
        const BOOL on = TRUE;
        if (::setsockopt(socket, SOL_SOCKET, option, reinterpret_cast<const char*>(&on),
                         sizeof on) != 0)
            throw std::runtime_error("setsockopt: " + lastError());
    }
};

DeviceSocket::DeviceSocket(const std::string& ip, std::uint16_t port, bool broadcast)
    : impl(std::make_unique<Impl>()) {
    startWinsock();
    // WSA_FLAG_NO_HANDLE_INHERIT keeps child processes from inheriting the socket handle.
    impl->socket =
        ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (impl->socket == INVALID_SOCKET)
        throw std::runtime_error("socket: " + lastError());
    // Set before bind, as on POSIX, so that devices of several runs can share an address.
    impl->setOption(SO_REUSEADDR);
    if (broadcast)
        impl->setOption(SO_BROADCAST);
    const sockaddr_in address = discovery::toSockaddr({ip, port});
    if (::bind(impl->socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind " + text({ip, port}) + ": " + lastError());
}

DeviceSocket::~DeviceSocket() = default;

// The same flow as on POSIX. recvfrom returns SOCKET_ERROR, which is -1, on failure, and the size
// is an int.
bool DeviceSocket::receive(std::string& bytes, Peer& from, std::string& error) {
    char buffer[65536];
    sockaddr_in sender{};
    int senderSize = sizeof sender;
    const int size = ::recvfrom(impl->socket, buffer, sizeof buffer, 0,
                                reinterpret_cast<sockaddr*>(&sender), &senderSize);
    if (size < 0) {
        error = lastError();
        return false;
    }
    bytes.assign(buffer, static_cast<std::size_t>(size));
    from = discovery::fromSockaddr(sender);
    return true;
}

long DeviceSocket::send(std::string_view bytes, const Peer& to, std::string& error) {
    const sockaddr_in address = discovery::toSockaddr(to);
    const int sent = ::sendto(impl->socket, bytes.data(), int(bytes.size()), 0,
                              reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (sent < 0)
        error = lastError();
    return sent;
}

bool broadcastsNeedOwnSocket() {
    return false;
}

void catchStopRequests() {
    ::SetConsoleCtrlHandler(requestStop, TRUE);
}

// With no way to interrupt WSAPoll, each round waits at most stopCheck ms (100) and then rechecks
// the flag. A stop is therefore noticed within about 100 ms, and a timeout (0) just loops.
std::vector<std::size_t> waitForDatagrams(const std::vector<DeviceSocket*>& sockets) {
    std::vector<WSAPOLLFD> fds;
    for (const DeviceSocket* socket : sockets)
        fds.push_back({socket->impl->socket, POLLRDNORM, 0});
    std::vector<std::size_t> ready;
    while (!stopRequested && ready.empty()) {
        if (::WSAPoll(fds.data(), ULONG(fds.size()), stopCheck) < 0)
            throw std::runtime_error("poll: " + lastError());
        // WSAPoll reports POLLERR even when it was not asked for. Counting it as ready makes
        // receive read and report the pending error; otherwise every round would return at once
        // with no position to show for it.
        for (std::size_t i = 0; i < fds.size(); ++i)
            if (fds[i].revents & (POLLRDNORM | POLLERR))
                ready.push_back(i);
    }
    // A stop outranks the datagrams found in the same round.
    return stopRequested ? std::vector<std::size_t>{} : ready;
}

} // namespace vdev
