#include "discovery/udpsearch.h"

#include "protocol/diag.h"
#include "protocol/mask.h"

#include <QByteArrayView>
#include <QHostAddress>
#include <QMetaObject>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>
#include <QObject>
#include <QString>
#include <QStringDecoder>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace {

// A burst of 1,000 full-size answers must fit while the receiver is busy printing. The kernel
// doubles the requested value for its bookkeeping and charges about 4 KB for a 2 KB datagram.
constexpr int wantedReceiveBuffer = 4 * 1024 * 1024;

// Datagrams, and time, the owner's thread gives to queued datagrams per wake-up before it lets
// the event loop run again, so that a burst never makes the window stop responding.
constexpr int handOffBatch = 64;
constexpr auto handOffSlice = std::chrono::milliseconds(10);

constexpr auto closeWait = std::chrono::milliseconds(100);

std::system_error lastError(const std::string& what) {
    return std::system_error(errno, std::system_category(), what);
}

// Prints a line from a place that must not throw (thread body, catch handlers).
void report(std::string_view text) noexcept {
    try {
        diag::line(text);
    } catch (...) {
    }
}

std::string failureText(std::string_view prefix) {
    try {
        throw;
    } catch (const std::exception& e) {
        return std::string(prefix) + ": " + e.what();
    } catch (...) {
        return std::string(prefix);
    }
}

sockaddr_in toSockaddr(const Address& a) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(a.port);
    if (::inet_pton(AF_INET, a.ip.c_str(), &sa.sin_addr) != 1)
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "not an IPv4 address: " + a.ip);
    return sa;
}

Address fromSockaddr(const sockaddr_in& sa) {
    std::array<char, INET_ADDRSTRLEN> text{};
    ::inet_ntop(AF_INET, &sa.sin_addr, text.data(), text.size());
    return Address{text.data(), ntohs(sa.sin_port)};
}

bool isUtf8(std::string_view bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    return !decoder.hasError();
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
int openSocket(const Address& local, bool broadcastReceiver = false) {
    const sockaddr_in sa = toSockaddr(local);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw lastError("socket");
    try {
        // The options must be set before the bind to take effect for it.
        if (broadcastReceiver) {
            const int on = 1;
            if (::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) < 0)
                throw lastError("IP_PKTINFO");
        } else {
            setOption(fd, SO_BROADCAST, 1, "SO_BROADCAST");
        }
        setOption(fd, SO_REUSEADDR, 1, "SO_REUSEADDR");
        growReceiveBuffer(fd);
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

// Ingress interface of a datagram received with IP_PKTINFO; 0 when the message lacks it.
int arrivalInterface(msghdr& msg) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            return info.ipi_ifindex;
        }
    return 0;
}

} // namespace

// Everything the receiver thread touches. It is shared so that a receiver that outlives
// close()'s wait, or a hand-off still queued on the owner's thread, never sees freed memory.
struct SearchDevice::Shared {
    int socket = -1; // released by the receiver when it ends
    // Takes what is broadcast to 255.255.255.255 on the local port, which a socket bound to a
    // unicast address never sees; -1 when not available. Released with `socket`.
    int broadcast = -1;
    int interface = 0; // ingress interface whose broadcasts are ours
    int wake = -1;     // eventfd signalled by close(); released with this object
    std::atomic<bool> running{false};
    Handler handler;
    std::promise<void> finished;
    std::future<void> finishedFuture = finished.get_future();
    QMetaObject::Connection windowGone;

    std::mutex mutex;          // guards the members below
    QObject* window = nullptr; // cleared when the owner is destroyed
    std::deque<std::pair<std::string, Address>> queue;
    bool wakePending = false; // a hand-off is posted to the owner's thread

    ~Shared() {
        if (wake >= 0)
            ::close(wake);
    }
};

SearchDevice::SearchDevice(std::string localip, std::uint16_t localport, std::uint16_t remoteport,
                           QObject* window, Handler devAdd)
    : _localip(std::move(localip)), _localport(localport), _remoteport(remoteport),
      _window(window) {
    auto shared = std::make_shared<Shared>();
    shared->handler = std::move(devAdd);
    shared->window = window;

    _udpSocket = openSocket(Address{_localip, _localport});
    shared->socket = _udpSocket;
    shared->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shared->wake < 0) {
        const auto error = lastError("eventfd");
        ::close(_udpSocket);
        _udpSocket = -1;
        throw error;
    }
    openBroadcastReceiver(*shared);

    shared->running = true;
    try {
        _searchDeviceProcessHandle = std::thread(&SearchDevice::searchDeviceProcess, shared);
    } catch (...) {
        shared->running = false;
        ::close(_udpSocket);
        _udpSocket = -1;
        if (shared->broadcast >= 0)
            ::close(shared->broadcast);
        throw;
    }

    if (window) {
        // Once the owner is gone nothing may be posted to it any more.
        std::weak_ptr<Shared> weak = shared;
        shared->windowGone = QObject::connect(window, &QObject::destroyed, [weak] {
            if (auto s = weak.lock()) {
                std::lock_guard lock(s->mutex);
                s->window = nullptr;
            }
        });
    }
    _shared = std::move(shared);
}

void SearchDevice::openBroadcastReceiver(Shared& shared) const noexcept {
    // Without it the endpoint still takes every datagram sent to its own address.
    try {
        shared.interface = interfaceOf(_localip);
        if (shared.interface == 0)
            throw std::runtime_error(_localip + " is on no interface");
        shared.broadcast = openSocket(Address{"255.255.255.255", _localport}, true);
    } catch (...) {
        report(failureText("broadcasts to port " + std::to_string(_localport) + " are not taken"));
    }
}

SearchDevice::~SearchDevice() {
    try {
        close();
    } catch (...) {
        report(failureText("close failed"));
    }
}

void SearchDevice::send(std::string_view data, const Address& addr) {
    diag::line(toString(addr));
    if (_udpSocket < 0)
        throw std::system_error(std::make_error_code(std::errc::bad_file_descriptor),
                                "send on a closed endpoint");
    const sockaddr_in to = toSockaddr(addr);
    if (::sendto(_udpSocket, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) < 0)
        throw lastError("sendto " + toString(addr));
}

void SearchDevice::close() {
    if (!_searchDeviceProcessHandle.joinable())
        return;
    {
        // Under the queue's lock: once close() returns the receiver queues nothing more.
        std::lock_guard lock(_shared->mutex);
        _shared->running = false;
    }
    QObject::disconnect(_shared->windowGone);
    if (::eventfd_write(_shared->wake, 1) != 0)
        report("close: cannot wake the receiver");
    _udpSocket = -1; // the receiver releases it

    if (_shared->finishedFuture.wait_for(closeWait) == std::future_status::ready)
        _searchDeviceProcessHandle.join();
    else
        _searchDeviceProcessHandle.detach(); // it ends on its own; the shared state outlives us
}

void SearchDevice::searchDeviceProcess(const std::shared_ptr<Shared>& shared) {
    Shared& s = *shared;
    while (s.running) {
        try {
            // A negative descriptor (no broadcast receiver) is ignored by poll.
            std::array<pollfd, 3> fds{
                {{s.socket, POLLIN, 0}, {s.broadcast, POLLIN, 0}, {s.wake, POLLIN, 0}}};
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                throw lastError("poll");
            }
            if (s.running && fds[0].revents != 0)
                receiveOne(shared, s.socket, 0);
            if (s.running && fds[1].revents != 0)
                receiveOne(shared, s.broadcast, s.interface);
        } catch (...) {
            report(failureText("receive failed"));
        }
    }
    report("close");
    ::close(s.socket);
    if (s.broadcast >= 0)
        ::close(s.broadcast);
    s.finished.set_value();
}

void SearchDevice::receiveOne(const std::shared_ptr<Shared>& shared, int socket,
                              int onlyInterface) {
    std::array<char, maxDatagram> buffer;
    iovec data{buffer.data(), buffer.size()};
    sockaddr_in from{};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in_pktinfo))> control;
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &data;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    // MSG_TRUNC makes the call return the full length, so an oversized datagram is seen as such
    // instead of being cut to the buffer.
    const ssize_t n = ::recvmsg(socket, &msg, MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        throw lastError("recvmsg");
    }
    // A broadcast that came in on another interface was meant for another adapter.
    if (onlyInterface != 0 && arrivalInterface(msg) != onlyInterface)
        return;
    if (std::size_t(n) > maxDatagram)
        throw std::runtime_error("datagram of " + std::to_string(n) + " bytes exceeds " +
                                 std::to_string(maxDatagram));

    std::string bytes(buffer.data(), std::size_t(n));
    if (!isUtf8(bytes))
        throw std::runtime_error("datagram of " + std::to_string(n) + " bytes is not valid UTF-8");
    diag::line(protocol::maskPasswords(bytes));
    const Address sender = fromSockaddr(from);
    diag::line(toString(sender));
    if (!bytes.empty())
        queueForOwner(shared, std::move(bytes), sender);
}

void SearchDevice::queueForOwner(const std::shared_ptr<Shared>& shared, std::string bytes,
                                 const Address& from) {
    std::lock_guard lock(shared->mutex);
    if (!shared->running || !shared->window)
        return;
    shared->queue.emplace_back(std::move(bytes), from);
    if (shared->wakePending)
        return;
    // One wake-up per batch; the owner's thread drains whatever has piled up by then.
    shared->wakePending = QMetaObject::invokeMethod(
        shared->window, [shared] { handOff(shared); }, Qt::QueuedConnection);
}

void SearchDevice::handOff(const std::shared_ptr<Shared>& shared) {
    const auto until = std::chrono::steady_clock::now() + handOffSlice;
    for (int i = 0; i < handOffBatch && std::chrono::steady_clock::now() < until; ++i) {
        std::pair<std::string, Address> item;
        {
            std::lock_guard lock(shared->mutex);
            if (shared->queue.empty()) {
                shared->wakePending = false;
                return;
            }
            item = std::move(shared->queue.front());
            shared->queue.pop_front();
        }
        try {
            shared->handler(item.first, item.second);
        } catch (...) {
            report(failureText("datagram handling failed"));
        }
    }
    std::lock_guard lock(shared->mutex);
    if (shared->queue.empty() || !shared->window) {
        shared->wakePending = false;
        return;
    }
    // More are waiting: let the event loop run other events first.
    shared->wakePending = QMetaObject::invokeMethod(
        shared->window, [shared] { handOff(shared); }, Qt::QueuedConnection);
}
