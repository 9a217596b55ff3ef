// The endpoint's sockets when the system caps one socket's receive buffer below what a burst
// needs, as it does for an ordinary user: several sockets share the address, each sender's
// datagrams go to one of them, and nobody else gets any.
#include "discovery/udpsocket.h"
#include "udpsearch_support.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <map>
#include <memory>

namespace {

const std::string loopback = "127.0.0.1";
constexpr std::size_t maxDatagram = 2048;
// Far above any net.core.rmem_max a test machine has, so the grant is capped.
constexpr int hugeBuffer = 256 * 1024 * 1024;

sockaddr_in loopbackAddr(std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

std::uint16_t freePort() {
    const int fd = testsocket::bindSocket(loopback, 0);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

// While it lives, the calling thread has no CAP_NET_ADMIN, so its sockets get only what
// net.core.rmem_max allows, as an ordinary user's do. Capabilities are per thread.
class WithoutForcedBuffers {
  public:
    WithoutForcedBuffers() {
        if (::syscall(SYS_capget, &_header, _saved) < 0)
            return;
        __user_cap_data_struct lowered[2] = {_saved[0], _saved[1]};
        lowered[CAP_TO_INDEX(CAP_NET_ADMIN)].effective &= ~CAP_TO_MASK(CAP_NET_ADMIN);
        _lowered = ::syscall(SYS_capset, &_header, lowered) == 0;
    }
    ~WithoutForcedBuffers() {
        if (_lowered)
            (void)::syscall(SYS_capset, &_header, _saved);
    }
    WithoutForcedBuffers(const WithoutForcedBuffers&) = delete;
    WithoutForcedBuffers& operator=(const WithoutForcedBuffers&) = delete;

  private:
    __user_cap_header_struct _header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct _saved[2]{};
    bool _lowered = false;
};

// What one socket of this thread is granted when it asks for `wanted` (as the system counts).
int grantedBuffer(int wanted) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int ask = wanted / 2;
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &ask, sizeof ask);
    int granted = 0;
    socklen_t len = sizeof granted;
    (void)::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &len);
    ::close(fd);
    return granted;
}

// Sending sockets on loopback, each a sender of its own as a device is.
struct Senders {
    explicit Senders(int count) {
        for (int i = 0; i < count; ++i)
            fds.push_back(testsocket::bindSocket(loopback, 0));
    }
    ~Senders() {
        for (const int fd : fds)
            ::close(fd);
    }
    // Datagram `i` goes from sender i % count and reads "sender seq" plus padding to `size`.
    // The sending thread stays on one CPU meanwhile: loopback queues datagrams per CPU, so a
    // thread that moves could reorder them before they reach any socket.
    void send(std::uint16_t port, int count, std::size_t size) const {
        cpu_set_t before;
        CPU_ZERO(&before);
        const bool pinned = ::sched_getaffinity(0, sizeof before, &before) == 0;
        if (pinned) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(::sched_getcpu(), &one);
            (void)::sched_setaffinity(0, sizeof one, &one);
        }
        const sockaddr_in to = loopbackAddr(port);
        for (int i = 0; i < count; ++i) {
            const std::size_t who = std::size_t(i) % fds.size();
            std::string text = std::to_string(who) + ' ' + std::to_string(i / int(fds.size()));
            text.resize(size, ' ');
            (void)::sendto(fds[who], text.data(), text.size(), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
        if (pinned)
            (void)::sched_setaffinity(0, sizeof before, &before);
    }
    std::vector<int> fds;
};

// Datagrams the system dropped before any socket, in its per-CPU queues (/proc/net/softnet_stat,
// second column), as when other tests flood loopback at the same time.
unsigned long long queueDrops() {
    std::ifstream stat("/proc/net/softnet_stat");
    unsigned long long sum = 0;
    std::string processed, dropped;
    while (stat >> processed >> dropped) {
        sum += std::stoull(dropped, nullptr, 16);
        stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return sum;
}

// Receives until `expected` datagrams are received or counted as dropped, or 5 s have passed:
// loopback may hand datagrams on after sendto() has returned, when the machine is busy.
std::vector<Datagram> drain(discovery::UdpSocket& socket, std::size_t expected) {
    std::vector<Datagram> out;
    QDeadlineTimer deadline(5000);
    for (;;) {
        while (socket.receive(out)) {
        }
        if (out.size() + socket.systemDrops().value_or(0) >= expected || deadline.hasExpired())
            return out;
        QThread::msleep(10);
    }
}

std::unique_ptr<discovery::UdpSocket> ordinaryUsersSocket(std::uint16_t port) {
    WithoutForcedBuffers lowered;
    return std::make_unique<discovery::UdpSocket>(Address{loopback, port}, maxDatagram, hugeBuffer);
}

// The same on a free port, which is stored in `port`. Another test may take a port between
// freePort() and the bind, so a taken port is tried again with another.
std::unique_ptr<discovery::UdpSocket> ordinaryUsersSocket(std::uint16_t* port) {
    for (int attempt = 1;; ++attempt) {
        *port = freePort();
        try {
            return ordinaryUsersSocket(*port);
        } catch (const std::system_error& e) {
            if (e.code().value() != EADDRINUSE || attempt == 5)
                throw;
        }
    }
}

} // namespace

class TestSocketGroup : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void groupTakesMoreThanOneSocketInSenderOrder();
    void latecomerOfSameUserGetsNothing();
    void otherUserCannotJoin();
    void secondCopyFailsOnGroupsAddress();
    void grantedBufferNeedsNoGroup();
};

// A burst from many senders: the group holds more than one capped socket could, every datagram
// is received or counted as dropped, and each sender's datagrams come in the order sent.
void TestSocketGroup::groupTakesMoreThanOneSocketInSenderOrder() {
    std::uint16_t port = 0;
    int granted = 0;
    {
        WithoutForcedBuffers lowered;
        granted = grantedBuffer(hugeBuffer);
    }
    auto socket = ordinaryUsersSocket(&port);
    QVERIFY2(socket->socketCount() > 1, qPrintable(QString::number(granted)));

    constexpr int count = 10000;
    constexpr std::size_t size = 1000;
    const unsigned long long queueDropsBefore = queueDrops();
    Senders(64).send(port, count, size);
    const std::vector<Datagram> received = drain(*socket, count);
    const std::size_t accounted = received.size() + socket->systemDrops().value_or(0);
    if (queueDrops() == queueDropsBefore)
        QCOMPARE(accounted, std::size_t(count));
    else
        QVERIFY(accounted <= std::size_t(count));
    // A datagram of `size` bytes costs one socket more than `size` of its buffer.
    QVERIFY2(received.size() > std::size_t(granted) / size,
             qPrintable(QStringLiteral("%1 received, %2 bytes granted per socket")
                            .arg(received.size())
                            .arg(granted)));
    std::map<std::string, int> lastSeq;
    for (const Datagram& d : received) {
        const auto space = d.bytes.find(' ');
        const std::string who = d.bytes.substr(0, space);
        const int seq = std::stoi(d.bytes.substr(space + 1));
        const auto [it, first] = lastSeq.try_emplace(who, seq);
        QVERIFY2(first || seq > it->second,
                 qPrintable(QString::fromStdString(d.bytes.substr(0, 16))));
        it->second = seq;
    }
}

// A socket of the same user may join the group's address, but is handed none of the datagrams.
void TestSocketGroup::latecomerOfSameUserGetsNothing() {
    std::uint16_t port = 0;
    auto socket = ordinaryUsersSocket(&port);
    QVERIFY(socket->socketCount() > 1);
    const int latecomer = testsocket::bindSocket(loopback, port, {testsocket::Option::ReusePort});
    QVERIFY(latecomer >= 0);

    constexpr int count = 256;
    Senders(64).send(port, count, 100);
    QCOMPARE(drain(*socket, count).size(), std::size_t(count));
    char byte = 0;
    QCOMPARE(::recv(latecomer, &byte, 1, MSG_DONTWAIT), ssize_t(-1));
    QCOMPARE(errno, EAGAIN);
    ::close(latecomer);
}

// Another user cannot bind the group's address, with or without port reuse.
void TestSocketGroup::otherUserCannotJoin() {
    if (::geteuid() != 0)
        QSKIP("binding as another user needs root");
    std::uint16_t port = 0;
    auto socket = ordinaryUsersSocket(&port);
    QVERIFY(socket->socketCount() > 1);
    using testsocket::Option;
    for (const int option : {-1, int(Option::ReusePort), int(Option::ReuseAddress)}) {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(2);
            const int fd = option >= 0 ? testsocket::bindSocket(loopback, port, {Option(option)})
                                       : testsocket::bindSocket(loopback, port);
            ::_exit(fd >= 0 ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 1);
    }
}

// A second copy of the tool on the same address fails as it does against a single socket,
// instead of joining the first one's group.
void TestSocketGroup::secondCopyFailsOnGroupsAddress() {
    std::uint16_t port = 0;
    auto first = ordinaryUsersSocket(&port);
    QVERIFY(first->socketCount() > 1);
    try {
        auto second = ordinaryUsersSocket(port);
        QFAIL("a second socket bound the address");
    } catch (const std::system_error& e) {
        QCOMPARE(e.code().value(), EADDRINUSE);
    }
}

// Where one socket is granted the whole buffer (root forces it), one socket it stays.
void TestSocketGroup::grantedBufferNeedsNoGroup() {
    discovery::UdpSocket socket({loopback, freePort()}, maxDatagram, 64 * 1024);
    QCOMPARE(socket.socketCount(), std::size_t(1));
}

QTEST_GUILESS_MAIN(TestSocketGroup)
#include "test_socketgroup.moc"
