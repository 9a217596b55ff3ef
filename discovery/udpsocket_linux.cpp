// The discovery endpoint's sockets on Linux: recvmmsg to drain a burst in few calls, IP_PKTINFO to
// tell which interface a broadcast came in on, SO_RXQ_OVFL and SO_MEMINFO to learn how many
// datagrams a full receive buffer cost, a group of sockets on one address (SO_REUSEPORT) where
// one socket's buffer is capped below what a burst needs, and an eventfd to wake the waiting
// thread.
#include "discovery/udpsocket.h"

#include <QHostAddress>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>
#include <QString>

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "discovery/sockaddr.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace discovery {
namespace {

// An ordinary user's socket gets at most twice net.core.rmem_max (Debian: 416 KB, room for about
// 180 answers of 1 KB). A burst of thousands then needs several sockets, but not without bound.
constexpr std::size_t maxGroup = 16;

// Datagrams per recvmmsg call.
constexpr std::size_t chunk = 64;

std::system_error lastError(const std::string& what) {
    return std::system_error(errno, std::system_category(), what);
}

void setOption(int fd, int option, int value, const char* name) {
    if (::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) < 0)
        throw lastError(name);
}

int receiveBufferOf(int fd) {
    int actual = 0;
    socklen_t len = sizeof actual;
    return ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &actual, &len) == 0 ? actual : 0;
}

// `wanted` as the system counts it, which is twice what is asked for: the kernel doubles the
// request for its bookkeeping. Returns what was granted.
int growReceiveBuffer(int fd, int wanted) {
    setOption(fd, SO_RCVBUF, wanted / 2, "SO_RCVBUF");
    if (receiveBufferOf(fd) < wanted) {
        // Capped by net.core.rmem_max; root may exceed the cap. Without the right we live
        // with the smaller buffer.
        int value = wanted / 2;
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &value, sizeof value);
    }
    return receiveBufferOf(fd);
}

// Sockets a group needs so that `granted` bytes each add up to `wanted`.
std::size_t groupSize(int wanted, int granted) {
    if (granted <= 0)
        return 1;
    return std::clamp(std::size_t((wanted + granted - 1) / granted), std::size_t(1), maxGroup);
}

// Steers each datagram to one of the group's first `members` sockets by its sender's address
// and port, so that one device's answers stay in order in one socket. A socket that joins the
// group later (only the same user may) is never chosen.
void steerGroup(int fd, std::size_t members) {
    std::array<sock_filter, 7> code{{
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, std::uint32_t(SKF_NET_OFF)), // IP header length
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, std::uint32_t(SKF_NET_OFF)),  // source port
        BPF_STMT(BPF_MISC | BPF_TAX, 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, std::uint32_t(SKF_NET_OFF + 12)), // source address
        BPF_STMT(BPF_ALU | BPF_XOR | BPF_X, 0),
        BPF_STMT(BPF_ALU | BPF_MOD | BPF_K, std::uint32_t(members)),
        BPF_STMT(BPF_RET | BPF_A, 0),
    }};
    const sock_fprog program{std::uint16_t(code.size()), code.data()};
    if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) < 0)
        throw lastError("SO_ATTACH_REUSEPORT_CBPF");
}

// The bound socket; nothing stays open when a step fails. The broadcast receiver, bound to
// 255.255.255.255, never sends; instead it reports each datagram's ingress interface.
//
// Only the broadcast receiver allows address reuse. The unicast socket receives what devices
// send to this host alone, passwords included: with reuse another user's socket could bind the
// same address and port (or the wildcard address) and be handed those answers, so a second bind
// fails instead. A group of unicast sockets shares the address by SO_REUSEPORT, which the kernel
// allows only to sockets of the same user, and its filter hands a latecomer nothing. The
// broadcast receiver must share 255.255.255.255 on the port with the copies of the tool on other
// adapters; the kernel gives every such socket its own copy of a broadcast, so sharing takes
// nothing from anyone, and what a device broadcasts every host on its network receives anyway.
//
// `group` is false for a unicast socket alone; `granted` receives its receive buffer.
int openSocket(const Address& local, bool broadcastReceiver, int wantedBuffer, bool group,
               int* granted = nullptr) {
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
            if (group)
                setOption(fd, SO_REUSEPORT, 1, "SO_REUSEPORT");
        }
        const int buffer = growReceiveBuffer(fd, wantedBuffer);
        if (granted)
            *granted = buffer;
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
    // Bound to the local address; the first also sends.
    std::vector<int> sockets;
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
    // The latest drop count each socket told (the kernel's count wraps at 32 bits; the broadcast
    // receiver's is last), and their sum widened to 64 bits for readers on other threads.
    std::array<std::uint32_t, maxGroup + 1> lastDrops{};
    std::uint64_t droppedTotal = 0;
    std::atomic<std::uint64_t> dropsSeen{0};

    Impl(const Address& address, std::size_t limit)
        : local(address), maxDatagram(limit), data(chunk * limit) {}
    ~Impl() {
        closeSockets();
        closeIfOpen(wake);
    }

    // Binds `count` sockets to the local address, as a group when more than one; nothing stays
    // open when a step fails.
    void bindSockets(std::size_t count, int wantedBuffer);
    void closeSockets() noexcept {
        for (int& fd : sockets)
            closeIfOpen(fd);
        sockets.clear();
        closeIfOpen(broadcast);
    }
    static constexpr std::size_t broadcastSlot = maxGroup;

    // Takes one chunk from `fd` (socket number `which` in lastDrops) into `out`; with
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

void UdpSocket::Impl::bindSockets(std::size_t count, int wantedBuffer) {
    try {
        for (std::size_t i = 0; i < count; ++i)
            sockets.push_back(openSocket(local, false, wantedBuffer, count > 1));
        if (count > 1)
            steerGroup(sockets.front(), count);
    } catch (...) {
        closeSockets();
        throw;
    }
}

UdpSocket::UdpSocket(const Address& local, std::size_t maxDatagram, int receiveBuffer)
    : impl(std::make_unique<Impl>(local, maxDatagram)) {
    impl->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wake < 0)
        throw lastError("eventfd");
    // One socket alone first: it fails as it should while anyone holds the address (a group
    // would let a copy of the tool run by the same user join the other's group instead), and
    // what it is granted decides how many sockets it takes.
    int granted = 0;
    const int alone = openSocket(local, false, receiveBuffer, false, &granted);
    const std::size_t count = groupSize(receiveBuffer, granted);
    if (count == 1) {
        impl->sockets.push_back(alone);
        return;
    }
    ::close(alone);
    try {
        impl->bindSockets(count, receiveBuffer);
    } catch (const std::system_error&) {
        // A group that cannot be steered would share answers with any latecomer of this user;
        // one socket alone is safe, only smaller.
        impl->bindSockets(1, receiveBuffer);
    }
}

UdpSocket::~UdpSocket() = default;

void UdpSocket::openBroadcastReceiver() {
    const int interface = interfaceOf(impl->local.ip);
    if (interface == 0)
        throw std::runtime_error(impl->local.ip + " is on no interface");
    impl->broadcast =
        openSocket(Address{"255.255.255.255", impl->local.port}, true, wantedReceiveBuffer, false);
    impl->interface = interface;
}

void UdpSocket::send(std::string_view data, const Address& to) {
    if (impl->sockets.empty())
        throw std::system_error(std::make_error_code(std::errc::bad_file_descriptor),
                                "send on a closed endpoint");
    const sockaddr_in sa = toSockaddr(to);
    if (::sendto(impl->sockets.front(), data.data(), data.size(), 0,
                 reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0)
        throw lastError("sendto " + toString(to));
}

bool UdpSocket::wait() {
    // A negative descriptor (no broadcast receiver) is ignored by poll.
    std::array<pollfd, maxGroup + 2> fds{};
    std::size_t n = 0;
    for (const int fd : impl->sockets)
        fds[n++] = pollfd{fd, POLLIN, 0};
    fds[n++] = pollfd{impl->broadcast, POLLIN, 0};
    fds[n++] = pollfd{impl->wake, POLLIN, 0};
    if (::poll(fds.data(), n, -1) < 0) {
        if (errno == EINTR)
            return true;
        throw lastError("poll");
    }
    return fds[n - 1].revents == 0;
}

bool UdpSocket::receive(std::vector<Datagram>& out) {
    bool more = false;
    for (std::size_t i = 0; i < impl->sockets.size(); ++i)
        if (impl->receiveChunk(impl->sockets[i], i, 0, out))
            more = true;
    if (impl->broadcast >= 0 &&
        impl->receiveChunk(impl->broadcast, Impl::broadcastSlot, impl->interface, out))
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
    return impl->dropsSeen.load(std::memory_order_relaxed);
}

bool UdpSocket::wake() noexcept {
    return ::eventfd_write(impl->wake, 1) == 0;
}

std::size_t UdpSocket::socketCount() const noexcept {
    return impl->sockets.size();
}

void UdpSocket::close() noexcept {
    impl->closeSockets();
}

} // namespace discovery
