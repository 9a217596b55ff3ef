// The discovery endpoint's sockets on Linux: recvmmsg to drain a burst in few calls, IP_PKTINFO to
// tell which interface a broadcast came in on, SO_RXQ_OVFL and SO_MEMINFO to learn how many
// datagrams a full receive buffer cost, and an eventfd to wake the waiting thread.
#include "discovery/udpsocket.h"

#include <QHostAddress>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>
#include <QString>

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "discovery/sockaddr.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace discovery {
namespace {

// A burst of 1,000 full-size answers must fit while the receiving thread is busy elsewhere. The
// kernel doubles the requested value for its bookkeeping and charges about 4 KB for a 2 KB
// datagram.
constexpr int wantedReceiveBuffer = 4 * 1024 * 1024;

// Datagrams per recvmmsg call.
constexpr std::size_t chunk = 64;

std::system_error lastError(const std::string& what) {
    return std::system_error(errno, std::system_category(), what);
}

void setOption(int fd, int option, int value, const char* name) {
    if (::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) < 0)
        throw lastError(name);
}

void growReceiveBuffer(int fd) {
    setOption(fd, SO_RCVBUF, wantedReceiveBuffer, "SO_RCVBUF");
    int actual = 0;
    socklen_t len = sizeof actual;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &actual, &len) == 0 &&
        actual < 2 * wantedReceiveBuffer) {
        // Capped by net.core.rmem_max; root may exceed the cap. Without the right we live
        // with the smaller buffer.
        int value = wantedReceiveBuffer;
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &value, sizeof value);
    }
}

// The bound socket; nothing stays open when a step fails. The broadcast receiver, bound to
// 255.255.255.255, never sends; instead it reports each datagram's ingress interface.
//
// Only the broadcast receiver allows address reuse. The unicast socket receives what devices
// send to this host alone, passwords included: with reuse another user's socket could bind the
// same address and port (or the wildcard address) and be handed those answers, so a second bind
// fails instead. The broadcast receiver must share 255.255.255.255 on the port with the copies
// of the tool on other adapters; the kernel gives every such socket its own copy of a broadcast,
// so sharing takes nothing from anyone, and what a device broadcasts every host on its network
// receives anyway.
int openSocket(const Address& local, bool broadcastReceiver) {
    const sockaddr_in sa = toSockaddr(local);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw lastError("socket");
    const int on1 = 1;
    try {
        // The options must be set before the bind to take effect for it.
        if (broadcastReceiver) {
            const int on = 1;
            if (::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) < 0)
                throw lastError("IP_PKTINFO");
            setOption(fd, SO_REUSEADDR, 1, "SO_REUSEADDR");
        } else {
            setOption(fd, SO_BROADCAST, 1, "SO_BROADCAST");
        }
        growReceiveBuffer(fd);
        // Every datagram then carries the socket's count of drops; without it losses go unseen.
        (void)::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on1, sizeof on1);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0)
            throw lastError("bind " + toString(local));
    } catch (...) {
        ::close(fd);
        throw;
    }
    return fd;
}

// Index of the interface that carries `ip`, or 0 when none does.
int interfaceOf(const std::string& ip) {
    const QHostAddress wanted(QString::fromStdString(ip));
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        const auto entries = iface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries)
            if (entry.ip() == wanted)
                return iface.index();
    }
    return 0;
}

// What the control data of a received datagram tells.
struct Arrival {
    int interface = 0;                  // ingress interface (IP_PKTINFO); 0 when not told
    std::optional<std::uint32_t> drops; // the socket's drop count (SO_RXQ_OVFL), when told
};

Arrival arrivalOf(msghdr& msg) {
    Arrival out;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            out.interface = info.ipi_ifindex;
        } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
            std::uint32_t drops = 0;
            std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
            out.drops = drops;
        }
    }
    return out;
}

// The socket's count of drops as of now, or none when the system does not tell.
std::optional<std::uint32_t> dropsNow(int fd) {
    std::array<std::uint32_t, SK_MEMINFO_VARS> info{};
    socklen_t len = sizeof info;
    if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info.data(), &len) < 0 ||
        len < (SK_MEMINFO_DROPS + 1) * sizeof info[0])
        return std::nullopt;
    return info[SK_MEMINFO_DROPS];
}

void closeIfOpen(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

struct UdpSocket::Impl {
    Address local;
    std::size_t maxDatagram;
    int socket = -1;
    // Takes what is broadcast to 255.255.255.255 on the local port, which a socket bound to a
    // unicast address never sees; -1 when not open.
    int broadcast = -1;
    int interface = 0; // ingress interface whose broadcasts are ours
    int wake = -1;     // eventfd, signalled once and never read

    // Room for one chunk of datagrams, reused by every receive.
    std::vector<char> data;
    std::array<mmsghdr, chunk> messages{};
    std::array<iovec, chunk> pieces{};
    std::array<sockaddr_in, chunk> senders{};
    struct alignas(cmsghdr) Control {
        std::array<char, CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(std::uint32_t))> bytes;
    };
    std::array<Control, chunk> controls{};
    // The latest drop count each socket told (the kernel's count wraps at 32 bits), and their
    // sum widened to 64 bits for readers on other threads.
    std::array<std::uint32_t, 2> lastDrops{};
    std::uint64_t droppedTotal = 0;
    std::atomic<std::uint64_t> dropsSeen{0};

    Impl(const Address& address, std::size_t limit)
        : local(address), maxDatagram(limit), data(chunk * limit) {}
    ~Impl() {
        closeIfOpen(socket);
        closeIfOpen(broadcast);
        closeIfOpen(wake);
    }

    // Takes one chunk from `fd` (socket number `which`: 0 unicast, 1 broadcast) into `out`; with
    // `onlyInterface` other than 0, datagrams that came in on another interface are dropped
    // without a word. Returns whether more may be waiting.
    bool receiveChunk(int fd, std::size_t which, int onlyInterface, std::vector<Datagram>& out);
    void noteDrops(std::size_t which, std::uint32_t count);
    // Once `fd` is drained: a datagram tells only of the drops before it was queued, so those at
    // the end of a burst show only in the socket's own count.
    void noteDropsNow(int fd, std::size_t which) {
        if (const auto drops = dropsNow(fd))
            noteDrops(which, *drops);
    }
};

UdpSocket::UdpSocket(const Address& local, std::size_t maxDatagram)
    : _impl(std::make_unique<Impl>(local, maxDatagram)) {
    _impl->socket = openSocket(local, false);
    _impl->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (_impl->wake < 0)
        throw lastError("eventfd");
}

UdpSocket::~UdpSocket() = default;

void UdpSocket::openBroadcastReceiver() {
    const int interface = interfaceOf(_impl->local.ip);
    if (interface == 0)
        throw std::runtime_error(_impl->local.ip + " is on no interface");
    _impl->broadcast = openSocket(Address{"255.255.255.255", _impl->local.port}, true);
    _impl->interface = interface;
}

void UdpSocket::send(std::string_view data, const Address& to) {
    if (_impl->socket < 0)
        throw std::system_error(std::make_error_code(std::errc::bad_file_descriptor),
                                "send on a closed endpoint");
    const sockaddr_in sa = toSockaddr(to);
    if (::sendto(_impl->socket, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&sa),
                 sizeof sa) < 0)
        throw lastError("sendto " + toString(to));
}

bool UdpSocket::wait() {
    // A negative descriptor (no broadcast receiver) is ignored by poll.
    std::array<pollfd, 3> fds{
        {{_impl->socket, POLLIN, 0}, {_impl->broadcast, POLLIN, 0}, {_impl->wake, POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR)
            return true;
        throw lastError("poll");
    }
    return fds[2].revents == 0;
}

bool UdpSocket::receive(std::vector<Datagram>& out) {
    bool more = _impl->receiveChunk(_impl->socket, 0, 0, out);
    if (_impl->broadcast >= 0 && _impl->receiveChunk(_impl->broadcast, 1, _impl->interface, out))
        more = true;
    return more;
}

void UdpSocket::Impl::noteDrops(std::size_t which, std::uint32_t count) {
    const std::uint32_t added = count - lastDrops[which]; // modulo 2^32, as the kernel counts
    // A datagram queued before a later reading carries an older count.
    if (added == 0 || added > std::numeric_limits<std::int32_t>::max())
        return;
    lastDrops[which] = count;
    droppedTotal += added;
    dropsSeen.store(droppedTotal, std::memory_order_relaxed);
}

bool UdpSocket::Impl::receiveChunk(int fd, std::size_t which, int onlyInterface,
                                   std::vector<Datagram>& out) {
    for (std::size_t i = 0; i < chunk; ++i) {
        pieces[i] = iovec{data.data() + i * maxDatagram, maxDatagram};
        msghdr& msg = messages[i].msg_hdr;
        msg = msghdr{};
        msg.msg_name = &senders[i];
        msg.msg_namelen = sizeof senders[i];
        msg.msg_iov = &pieces[i];
        msg.msg_iovlen = 1;
        msg.msg_control = controls[i].bytes.data();
        msg.msg_controllen = controls[i].bytes.size();
        messages[i].msg_len = 0;
    }
    // MSG_TRUNC makes each length the full one, so an oversized datagram is seen as such instead
    // of being cut to the buffer.
    const int n = ::recvmmsg(fd, messages.data(), chunk, MSG_DONTWAIT | MSG_TRUNC, nullptr);
    if (n < 0) {
        if (errno == EINTR)
            return true;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            noteDropsNow(fd, which);
            return false;
        }
        throw lastError("recvmmsg");
    }
    for (std::size_t i = 0; i < std::size_t(n); ++i) {
        const Arrival arrival = arrivalOf(messages[i].msg_hdr);
        if (arrival.drops)
            noteDrops(which, *arrival.drops);
        // A broadcast that came in on another interface was meant for another adapter.
        if (onlyInterface != 0 && arrival.interface != onlyInterface)
            continue;
        Datagram& d = out.emplace_back();
        d.size = messages[i].msg_len;
        if (d.size <= maxDatagram)
            d.bytes.assign(data.data() + i * maxDatagram, d.size);
        d.from = fromSockaddr(senders[i]);
    }
    // The call stops early only when the socket has nothing more (or an error, which the next
    // call reports).
    if (std::size_t(n) == chunk)
        return true;
    noteDropsNow(fd, which);
    return false;
}

std::optional<std::uint64_t> UdpSocket::systemDrops() const noexcept {
    return _impl->dropsSeen.load(std::memory_order_relaxed);
}

bool UdpSocket::wake() noexcept {
    return ::eventfd_write(_impl->wake, 1) == 0;
}

void UdpSocket::close() noexcept {
    closeIfOpen(_impl->socket);
    closeIfOpen(_impl->broadcast);
}

} // namespace discovery
