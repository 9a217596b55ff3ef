/*
 * Implements DeviceSocket and the stop-aware wait on POSIX sockets. Each Impl owns one descriptor,
 * which is closed when it is destroyed. catchStopRequests installs a flag-setting handler for
 * SIGINT and SIGTERM and blocks both signals. It keeps the previous mask, minus those two, in
 * `waiting`. waitForDatagrams hands that mask to ppoll, so the signals can arrive only inside the
 * wait. A stop request therefore ends the wait only after catchStopRequests has run.
 */
#include "tools/devicesocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "discovery/sockaddr.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace vdev {
namespace {

// Written only by the signal handler, hence volatile sig_atomic_t. It is never cleared, so once
// set, every later wait returns nothing at once.
volatile std::sig_atomic_t stopRequested = 0;

// Does nothing but set the flag. ppoll then fails with EINTR, and the wait loop sees the flag.
void requestStop(int) {
    stopRequested = 1;
}

// SIGINT and SIGTERM unblocked; they stay blocked except while waiting, so a stop request is
// never lost between the check and the wait.
sigset_t waiting;

} // namespace

// fd stays -1 until socket() succeeds. Members are destroyed when the DeviceSocket constructor
// throws, so a failure after socket() still closes the descriptor.
struct DeviceSocket::Impl {
    int fd = -1;
    ~Impl() {
        if (fd >= 0)
            ::close(fd);
    }
    // Turns a boolean SOL_SOCKET option on. On failure it throws with the errno text.
    void setOption(int option) {
        const int on = 1;
        if (::setsockopt(fd, SOL_SOCKET, option, &on, sizeof on) != 0)
            throw std::runtime_error(std::string("setsockopt: ") + std::strerror(errno));
    }
};

DeviceSocket::DeviceSocket(const std::string& ip, std::uint16_t port, bool broadcast)
    : impl(std::make_unique<Impl>()) {
    impl->fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (impl->fd < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    // Options are set before bind, because SO_REUSEADDR is what lets a second socket bind the same
    // address and port.
    impl->setOption(SO_REUSEADDR);
    if (broadcast)
        impl->setOption(SO_BROADCAST);
    const sockaddr_in address = discovery::toSockaddr({ip, port});
    if (::bind(impl->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind " + text({ip, port}) + ": " + std::strerror(errno));
}

DeviceSocket::~DeviceSocket() = default;

// 65,536 bytes is more than any UDP datagram over IPv4 can carry, so nothing is cut short. The
// call blocks when nothing is waiting, which is why callers read only the positions that
// waitForDatagrams reports.
bool DeviceSocket::receive(std::string& bytes, Peer& from, std::string& error) {
    char buffer[65536];
    sockaddr_in sender{};
    socklen_t senderSize = sizeof sender;
    const ssize_t size = ::recvfrom(impl->fd, buffer, sizeof buffer, 0,
                                    reinterpret_cast<sockaddr*>(&sender), &senderSize);
    if (size < 0) {
        error = std::strerror(errno);
        return false;
    }
    bytes.assign(buffer, static_cast<std::size_t>(size));
    from = discovery::fromSockaddr(sender);
    return true;
}

long DeviceSocket::send(std::string_view bytes, const Peer& to, std::string& error) {
    const sockaddr_in address = discovery::toSockaddr(to);
    const ssize_t sent = ::sendto(impl->fd, bytes.data(), bytes.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (sent < 0)
        error = std::strerror(errno);
    return long(sent);
}

// The Linux case described in the header, so the simulator opens an extra socket bound to
// 255.255.255.255.
bool broadcastsNeedOwnSocket() {
    return true;
}

void catchStopRequests() {
    // sa_flags stays zero, so there is no SA_RESTART. The interrupted ppoll returns EINTR instead
    // of resuming.
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    // The old mask is saved into `waiting`, and then both signals are removed from it. ppoll thus
    // runs with the caller's usual mask, but with SIGINT and SIGTERM open.
    sigprocmask(SIG_BLOCK, &blocked, &waiting);
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGTERM);
}

// The pollfd entries follow the order of `sockets`, so the returned positions index the caller's
// vector. For example, if sockets 0 and 2 have data, the result is {0, 2}.
std::vector<std::size_t> waitForDatagrams(const std::vector<DeviceSocket*>& sockets) {
    std::vector<pollfd> fds;
    for (const DeviceSocket* socket : sockets)
        fds.push_back({socket->impl->fd, POLLIN, 0});
    std::vector<std::size_t> ready;
    while (!stopRequested && ready.empty()) {
        // ppoll swaps in `waiting` atomically. A signal that comes before the call stays pending
        // while blocked and is delivered as soon as ppoll unblocks it, so it cannot be missed. The
        // timeout is null, so the wait has no limit.
        if (::ppoll(fds.data(), fds.size(), nullptr, &waiting) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        for (std::size_t i = 0; i < fds.size(); ++i)
            if (fds[i].revents & POLLIN)
                ready.push_back(i);
    }
    // A stop outranks datagrams that became ready in the same round.
    return stopRequested ? std::vector<std::size_t>{} : ready;
}

} // namespace vdev
