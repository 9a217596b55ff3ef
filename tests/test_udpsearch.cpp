#include "discovery/udpsearch.h"
#include "udpsearch_support.h"

#include <QDir>
#include <QMetaObject>
#include <QObject>
#include <QStringList>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

const std::string loopback = "127.0.0.1";

sockaddr_in loopbackAddr(std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

// A plain socket bound to 127.0.0.1 on a port the kernel picks (without address reuse).
int boundSocket(std::uint16_t& port) {
    const int fd = udpSocket();
    sockaddr_in sa = loopbackAddr(0);
    socklen_t len = sizeof sa;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) < 0)
        throw std::system_error(errno, std::system_category(), "bind");
    port = ntohs(sa.sin_port);
    return fd;
}

std::uint16_t freePort() {
    std::uint16_t port = 0;
    ::close(boundSocket(port));
    return port;
}

int countEntries(const QString& dir) {
    return int(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

// Polls a condition without running the event loop, for checks that the receiver works while the
// owner's thread is busy.
bool waitWithoutEvents(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string sequenceText(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "seq %04d", i);
    return text;
}

using Received = std::vector<std::pair<std::string, Address>>;

} // namespace

class TestUdpSearch : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void init();
    void cleanup();

    void datagramHandedOnWhole_data();
    void datagramHandedOnWhole();
    void badDatagramDroppedWithOneFailureLine_data();
    void badDatagramDroppedWithOneFailureLine();
    void emptyDatagramPrintedNotHandedOn();
    void passwordsMaskedInOutput();
    void throwingHandlerDoesNotStopLaterDatagrams();
    void burstHandedOnInOrder();
    void burstQueuedWhileOwnerBusyLeavesRoomForOtherEvents();
    void destroyedOwnerGetsNothing();
    void closeStopsReceiverAndFreesAddress();
    void closeReleasesBroadcastReceiver();
    void broadcastPortHeldLeavesUnicastWorking();
    void openEndpointsShareAddressAndPort();
    void sendDeliversExactBytes_data();
    void sendDeliversExactBytes();
    void sendFailureGoesToCaller();
    void constructionFailureStartsNothing_data();
    void constructionFailureStartsNothing();

  private:
    std::unique_ptr<SearchDevice> open(QObject* owner, Received& into,
                                       std::function<void(const std::string&)> extra = {});
    void sendRaw(const std::string& bytes, std::uint16_t port = 0);
    QString sender() const { return q(loopback + ':' + std::to_string(_senderPort)); }
    int closeLines() const { return int(_capture->lines().count(QStringLiteral("close"))); }

    std::unique_ptr<StdoutCapture> _capture;
    QObject _owner;
    Received _received;
    std::unique_ptr<SearchDevice> _endpoint;
    std::uint16_t _port = 0;
    int _sender = -1;
    std::uint16_t _senderPort = 0;
    int _opened = 0;
};

void TestUdpSearch::init() {
    _capture = std::make_unique<StdoutCapture>();
    _received.clear();
    _opened = 0;
    _port = freePort();
    _sender = boundSocket(_senderPort);
}

void TestUdpSearch::cleanup() {
    _endpoint.reset();
    // Let every receiver of this test finish before the next test looks at the output.
    QTRY_COMPARE(closeLines(), _opened);
    ::close(_sender);
    _capture->restore();
    if (QTest::currentTestFailed())
        std::fprintf(stderr, "captured output:\n%s\n", _capture->text().c_str());
    _capture.reset();
}

std::unique_ptr<SearchDevice> TestUdpSearch::open(QObject* owner, Received& into,
                                                  std::function<void(const std::string&)> extra) {
    auto endpoint = std::make_unique<SearchDevice>(
        loopback, _port, 5002, owner,
        [&into, extra](const std::string& bytes, const Address& from) {
            into.emplace_back(bytes, from);
            if (extra)
                extra(bytes);
        });
    ++_opened;
    return endpoint;
}

void TestUdpSearch::sendRaw(const std::string& bytes, std::uint16_t port) {
    const sockaddr_in to = loopbackAddr(port ? port : _port);
    const ssize_t n = ::sendto(_sender, bytes.data(), bytes.size(), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    QCOMPARE(n, ssize_t(bytes.size()));
}

void TestUdpSearch::datagramHandedOnWhole_data() {
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("one byte") << QByteArray("a");
    QTest::newRow("device answer") << QByteArray(R"({"DevID": "A1B2", "IP": "192.168.1.7"})");
    QTest::newRow("2048 ASCII bytes") << QByteArray(2048, 'x');
    // 682 three-byte characters and two ASCII bytes: exactly at the limit.
    QTest::newRow("2048 bytes of Chinese text") << (QString(682, QChar(0x4E2D)).toUtf8() + "ab");
    QTest::newRow("NUL byte inside") << QByteArray("a\0b", 3);
}

void TestUdpSearch::datagramHandedOnWhole() {
    QFETCH(QByteArray, bytes);
    const std::string data = bytes.toStdString();
    _endpoint = open(&_owner, _received);

    sendRaw(data);

    QTRY_COMPARE(_received.size(), std::size_t(1));
    QCOMPARE(_received[0].first.size(), data.size());
    QVERIFY(_received[0].first == data);
    QCOMPARE(q(toString(_received[0].second)), sender());
    QCOMPARE(_capture->lines(), (QStringList{q(data), sender()}));
}

void TestUdpSearch::badDatagramDroppedWithOneFailureLine_data() {
    QTest::addColumn<QByteArray>("bytes");

    // Every row carries "QQQ" so that a failure line quoting the datagram is noticed.
    QTest::newRow("2049 bytes") << QByteArray(2049, 'Q');
    QTest::newRow("4000 bytes") << QByteArray(4000, 'Q');
    QTest::newRow("byte 0xFF") << QByteArray("QQQ\xff");
    QTest::newRow("continuation byte alone") << QByteArray("QQQ\x80 rest");
    QTest::newRow("sequence cut at the end") << QByteArray("QQQ\xe4\xb8");
    QTest::newRow("overlong encoding") << QByteArray("QQQ\xc0\xaf");
    QTest::newRow("encoded surrogate") << QByteArray("QQQ\xed\xa0\x80");
}

void TestUdpSearch::badDatagramDroppedWithOneFailureLine() {
    QFETCH(QByteArray, bytes);
    _endpoint = open(&_owner, _received);

    sendRaw(bytes.toStdString());
    sendRaw("next");

    QTRY_COMPARE(_received.size(), std::size_t(1));
    QCOMPARE(q(_received[0].first), QStringLiteral("next"));
    const QStringList lines = _capture->lines();
    QCOMPARE(lines.size(), 3);
    QVERIFY(!lines[0].isEmpty());
    QVERIFY2(!lines[0].contains(QStringLiteral("QQQ")), qPrintable(lines[0]));
    QCOMPARE(lines.mid(1), (QStringList{QStringLiteral("next"), sender()}));
}

void TestUdpSearch::emptyDatagramPrintedNotHandedOn() {
    _endpoint = open(&_owner, _received);

    sendRaw("");
    sendRaw("next");

    QTRY_COMPARE(_received.size(), std::size_t(1));
    QCOMPARE(q(_received[0].first), QStringLiteral("next"));
    QCOMPARE(_capture->lines(),
             (QStringList{QString(), sender(), QStringLiteral("next"), sender()}));
}

void TestUdpSearch::passwordsMaskedInOutput() {
    const std::string answer = R"({"DevID": "A1", "Password": "secret1", "WiFiPass": "secret2", )"
                               R"("ModemPass": "secret3", "IP": "192.168.1.7"})";
    _endpoint = open(&_owner, _received);

    sendRaw(answer);

    QTRY_COMPARE(_received.size(), std::size_t(1));
    QVERIFY(_received[0].first == answer); // handed on unchanged
    const QStringList lines = _capture->lines();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(!lines.join(u'\n').contains(QStringLiteral("secret")), qPrintable(lines[0]));
    QVERIFY(lines[0].contains(QStringLiteral("******")));
    QVERIFY(lines[0].contains(QStringLiteral("192.168.1.7")));
}

void TestUdpSearch::throwingHandlerDoesNotStopLaterDatagrams() {
    _endpoint = open(&_owner, _received, [](const std::string& bytes) {
        if (bytes == "boom")
            throw std::runtime_error("handler failed");
    });

    sendRaw("boom");
    sendRaw("after");

    QTRY_COMPARE(_received.size(), std::size_t(2));
    QCOMPARE(q(_received[1].first), QStringLiteral("after"));
    // Both datagrams with their senders, plus exactly one failure line from the handler.
    QTRY_COMPARE(_capture->lines().size(), 5);
    QStringList other = _capture->lines();
    other.removeAll(QStringLiteral("boom"));
    other.removeAll(QStringLiteral("after"));
    other.removeAll(sender());
    QCOMPARE(other.size(), 1);
}

void TestUdpSearch::burstHandedOnInOrder() {
    constexpr int count = 1000;
    _endpoint = open(&_owner, _received);

    for (int i = 0; i < count; ++i)
        sendRaw(sequenceText(i));

    QTRY_COMPARE_WITH_TIMEOUT(_received.size(), std::size_t(count), 60000);
    for (int i = 0; i < count; ++i)
        QCOMPARE(q(_received[std::size_t(i)].first), q(sequenceText(i)));
    QCOMPARE(_capture->lines().size(), 2 * count);
}

void TestUdpSearch::burstQueuedWhileOwnerBusyLeavesRoomForOtherEvents() {
    constexpr int count = 300;
    _endpoint = open(&_owner, _received);

    // The event loop does not run here, so the receiver must queue the whole burst on its own.
    for (int i = 0; i < count; ++i)
        sendRaw(sequenceText(i));
    QVERIFY(waitWithoutEvents([&] { return _capture->lines().size() == 2 * count; }));

    // Posted behind the pending hand-off: it must get its turn before the burst is through.
    std::size_t seenByOtherEvent = 0;
    QMetaObject::invokeMethod(
        &_owner, [&] { seenByOtherEvent = _received.size(); }, Qt::QueuedConnection);

    QTRY_COMPARE_WITH_TIMEOUT(_received.size(), std::size_t(count), 30000);
    QVERIFY(seenByOtherEvent > 0);
    QVERIFY2(seenByOtherEvent < std::size_t(count), qPrintable(QString::number(seenByOtherEvent)));
    for (int i = 0; i < count; ++i)
        QCOMPARE(q(_received[std::size_t(i)].first), q(sequenceText(i)));
}

void TestUdpSearch::destroyedOwnerGetsNothing() {
    auto owner = std::make_unique<QObject>();
    _endpoint = open(owner.get(), _received);

    sendRaw("queued");
    QVERIFY(waitWithoutEvents([&] { return _capture->lines().size() == 2; }));
    owner.reset();
    sendRaw("later");

    QTRY_COMPARE(_capture->lines().size(), 4);
    QCoreApplication::processEvents();
    QVERIFY(_received.empty());
}

void TestUdpSearch::closeStopsReceiverAndFreesAddress() {
    _endpoint = open(&_owner, _received);
    sendRaw("before");
    QTRY_COMPARE(_received.size(), std::size_t(1));

    _endpoint->close();
    QTRY_COMPARE(closeLines(), 1);
    _endpoint->close();
    sendRaw("late");

    // Same address and port, at once, while the old endpoint object still exists.
    Received second;
    auto next = open(&_owner, second);
    sendRaw("marker");
    QTRY_COMPARE(second.size(), std::size_t(1));
    QCOMPARE(q(second[0].first), QStringLiteral("marker"));

    QCOMPARE(_received.size(), std::size_t(1));
    QCOMPARE(closeLines(), 1);
    QVERIFY(!_capture->lines().contains(QStringLiteral("late")));

    _endpoint.reset(); // destroying a closed endpoint prints no second "close"
    next.reset();
    QTRY_COMPARE(closeLines(), 2);
}

// The endpoint also holds 255.255.255.255 on its port, and gives it up when it ends.
void TestUdpSearch::closeReleasesBroadcastReceiver() {
    const auto bindsAlone = [this] {
        const int fd = bindSocket("255.255.255.255", _port);
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    };
    _endpoint = open(&_owner, _received);
    QVERIFY(!bindsAlone());
    QCOMPARE(errno, EADDRINUSE);

    _endpoint->close();
    QTRY_VERIFY(bindsAlone());
    QCOMPARE(_capture->lines(), QStringList{QStringLiteral("close")});
}

// Broadcasts are an extra: without them the endpoint opens and takes unicast datagrams.
void TestUdpSearch::broadcastPortHeldLeavesUnicastWorking() {
    const int holder = bindSocket("255.255.255.255", _port); // without address reuse
    QVERIFY(holder >= 0);
    _endpoint = open(&_owner, _received);
    sendRaw("next");

    QTRY_COMPARE(_received.size(), std::size_t(1));
    ::close(holder);
    const QStringList lines = _capture->lines();
    QCOMPARE(lines.size(), 3);
    QVERIFY2(
        lines[0].startsWith(QStringLiteral("broadcasts to port %1 are not taken: ").arg(_port)),
        qPrintable(lines[0]));
    QCOMPARE(lines.mid(1), (QStringList{QStringLiteral("next"), sender()}));
}

// Address reuse is set before the bind: a replacement can bind while the old socket is still open.
void TestUdpSearch::openEndpointsShareAddressAndPort() {
    _endpoint = open(&_owner, _received);
    Received second;
    std::unique_ptr<SearchDevice> next;
    try {
        next = open(&_owner, second);
    } catch (const std::system_error& e) {
        QFAIL(e.what());
    }
    QCOMPARE(next->localPort(), _endpoint->localPort());
}

void TestUdpSearch::sendDeliversExactBytes_data() {
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("query") << QByteArray(R"({"Command": "config"})");
    QTest::newRow("arbitrary bytes") << QByteArray("\x00\xff\x80 a\n", 6);
    QTest::newRow("2048 bytes") << QByteArray(2048, 'z');
    QTest::newRow("empty") << QByteArray();
}

void TestUdpSearch::sendDeliversExactBytes() {
    QFETCH(QByteArray, bytes);
    _endpoint = open(&_owner, _received);
    std::uint16_t targetPort = 0;
    const int target = boundSocket(targetPort);

    _endpoint->send(bytes.toStdString(), Address{loopback, targetPort});

    pollfd pfd{target, POLLIN, 0};
    QCOMPARE(::poll(&pfd, 1, 10000), 1);
    char buffer[4096];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n =
        ::recvfrom(target, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    ::close(target);
    QCOMPARE(QByteArray(buffer, n), bytes);
    QCOMPARE(ntohs(from.sin_port), _port);
    QCOMPARE(_capture->lines(), QStringList{q(loopback + ':' + std::to_string(targetPort))});
}

void TestUdpSearch::sendFailureGoesToCaller() {
    _endpoint = open(&_owner, _received);
    const Address target{loopback, freePort()};

    try {
        _endpoint->send(std::string(70000, 'x'), target); // larger than any UDP datagram
        QFAIL("oversized send did not throw");
    } catch (const std::system_error& e) {
        QCOMPARE(e.code().value(), EMSGSIZE);
    }
    QVERIFY_THROWS_EXCEPTION(std::system_error, _endpoint->send("x", Address{"no address", 5002}));
    _endpoint->close();
    QVERIFY_THROWS_EXCEPTION(std::system_error, _endpoint->send("x", target));

    // The destination is printed before each attempt; "close" comes from the receiver whenever
    // it ends.
    const QString destination = q(toString(target));
    QTRY_COMPARE(closeLines(), 1);
    QStringList lines = _capture->lines();
    lines.removeAll(QStringLiteral("close"));
    QCOMPARE(lines, (QStringList{destination, QStringLiteral("no address:5002"), destination}));
}

void TestUdpSearch::constructionFailureStartsNothing_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("portTaken");

    QTest::newRow("address not on this host") << QStringLiteral("192.0.2.1") << false;
    QTest::newRow("not an address") << QStringLiteral("本机无网卡") << false;
    QTest::newRow("port held without address reuse") << QStringLiteral("127.0.0.1") << true;
}

void TestUdpSearch::constructionFailureStartsNothing() {
    QFETCH(QString, address);
    QFETCH(bool, portTaken);
    std::uint16_t port = freePort();
    const int holder = portTaken ? boundSocket(port) : -1;

    const int threads = countEntries(QStringLiteral("/proc/self/task"));
    const int files = countEntries(QStringLiteral("/proc/self/fd"));
    QVERIFY_THROWS_EXCEPTION(std::system_error,
                             SearchDevice(address.toStdString(), port, 5002, &_owner, {}));
    QCOMPARE(countEntries(QStringLiteral("/proc/self/task")), threads);
    QCOMPARE(countEntries(QStringLiteral("/proc/self/fd")), files);
    if (holder >= 0)
        ::close(holder);
    QVERIFY(_capture->lines().isEmpty());
}

QTEST_GUILESS_MAIN(TestUdpSearch)
#include "test_udpsearch.moc"
