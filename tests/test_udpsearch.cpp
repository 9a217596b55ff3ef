#include "discovery/adapterlock.h"
#include "discovery/lockdirectory.h"
#include "discovery/udpsearch.h"
#include "loopback.h"
#include "protocol/mask.h"
#include "testsocket.h"
#include "udpsearch_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

const std::string localIp = "127.0.0.1";

using namespace testsocket;

#ifdef _WIN32
const char* const noBroadcastReceiver =
    "on Windows the bound socket takes the broadcasts itself: there is no second receiver";
const char* const locksInProfile =
    "these are the checks of the POSIX lock directory; Windows keeps the locks in the profile";
#endif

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

// The batches hold sequenceText(first) to sequenceText(count - 1) in order, each batch 1 to
// maxBatch.
void compareSequence(const std::vector<DatagramBatch>& batches, int count, int first = 0) {
    int next = first;
    for (const DatagramBatch& batch : batches) {
        QVERIFY(!batch.empty());
        QVERIFY2(batch.size() <= discovery::Endpoint::maxBatch,
                 qPrintable(QString::number(batch.size())));
        for (const Datagram& d : batch)
            QCOMPARE(q(d.bytes), q(sequenceText(next++)));
    }
    QCOMPARE(next, count);
}

} // namespace

class TestUdpSearch : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void init();
    void cleanup();

    void announceLines_data();
    void announceLines();

    void datagramHandedOnWhole_data();
    void datagramHandedOnWhole();
    void badDatagramDroppedWithOneFailureLine_data();
    void badDatagramDroppedWithOneFailureLine();
    void emptyDatagramPrintedNotHandedOn();
    void passwordsMaskedInOutput();
    void throwingConsumerDoesNotStopLaterBatches();
    void burstHandedOnInOrder();
    void burstTakenWhileOwnerBusyLeavesRoomForOtherEvents();
    void fullQueueDropsAndSaysHowMany();
    void systemDropsCountedFromOverrunSocket();
    void slowConsumerGetsSmallBatches();
    void nothingDeliveredAfterEnd_data();
    void nothingDeliveredAfterEnd();
    void closeStopsReceiverAndFreesAddress();
    void closeReleasesBroadcastReceiver();
    void broadcastPortHeldLeavesUnicastWorking();
    void addressAndPortAreTheEndpointsAlone_data();
    void addressAndPortAreTheEndpointsAlone();
    void secondEndpointOnSameAddressFails();
    void lockDirectoryIsTheUsersOwn_data();
    void lockDirectoryIsTheUsersOwn();
    void lockDirectoryFallsBackOnlyToOwnDirectory();
    void sendDeliversExactBytes_data();
    void sendDeliversExactBytes();
    void sendFailureGoesToCaller();
    void constructionFailureStartsNothing_data();
    void constructionFailureStartsNothing();

  private:
    std::unique_ptr<discovery::Endpoint> open(Consumer& into);
    void sendRaw(const std::string& bytes, std::uint16_t port = 0);
    QString sender() const { return q(localIp + ':' + std::to_string(_senderPort)); }
    int closeLines() const { return int(_capture->lines().count(QStringLiteral("close"))); }

    std::unique_ptr<StdoutCapture> _capture;
    std::unique_ptr<Consumer> _consumer;
    std::unique_ptr<discovery::Endpoint> _endpoint;
    std::uint16_t _port = 0;
    Socket _sender = invalid;
    std::uint16_t _senderPort = 0;
    int _opened = 0;
};

void TestUdpSearch::init() {
    _capture = std::make_unique<StdoutCapture>();
    _consumer = std::make_unique<Consumer>();
    _opened = 0;
    _port = freePort();
    _sender = boundSocket(_senderPort);
}

void TestUdpSearch::cleanup() {
    _endpoint.reset();
    // Let every receiver of this test finish before the next test looks at the output.
    QTRY_COMPARE(closeLines(), _opened);
    closeSocket(_sender);
    _capture->restore();
    if (QTest::currentTestFailed())
        std::fprintf(stderr, "captured output:\n%s\n", _capture->text().c_str());
    _capture.reset();
}

std::unique_ptr<discovery::Endpoint> TestUdpSearch::open(Consumer& into) {
    auto endpoint = std::make_unique<discovery::Endpoint>(localIp, _port, 5002);
    ++_opened;
    into.attach(*endpoint);
    return endpoint;
}

void TestUdpSearch::sendRaw(const std::string& bytes, std::uint16_t port) {
    QCOMPARE(sendTo(_sender, bytes, port ? port : _port), long(bytes.size()));
}

void TestUdpSearch::announceLines_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("size"); // as received; -1 for the length of `bytes`
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("handedOn");

    const QString from = QStringLiteral("192.168.1.7:5002");
    const QByteArray answer = R"({"DevID": "A1B2", "IP": "192.168.1.7"})";
    QTest::newRow("device answer") << answer << -1 << QStringList{answer, from} << true;
    QTest::newRow("passwords") << QByteArray(R"({"Password": "s1", "WiFiPass": "s2", )"
                                             R"("ModemPass": "s3", "IP": "1.2.3.4"})")
                               << -1
                               << QStringList{R"({"Password": "******", "WiFiPass": "******", )"
                                              R"("ModemPass": "******", "IP": "1.2.3.4"})",
                                              from}
                               << true;
    const QByteArray chinese = QStringLiteral("设备 中文").toUtf8();
    QTest::newRow("Chinese text") << chinese << -1 << QStringList{QString::fromUtf8(chinese), from}
                                  << true;
    QTest::newRow("2048 bytes") << QByteArray(2048, 'x') << -1
                                << QStringList{QString(2048, u'x'), from} << true;
    QTest::newRow("empty") << QByteArray() << -1 << QStringList{QString(), from} << false;
    // Handed on whole, but nothing from the NUL on is printed.
    QTest::newRow("NUL byte inside")
        << QByteArray("{\"A\": 1}\0\", \"Password\": \"s1\"", 28) << -1
        << QStringList{R"({"A": 1}<20 bytes from a NUL byte on not shown>)", from} << true;
    // The receiver keeps only the length of what does not fit.
    // The sender is named: that device's answers cannot be read.
    QTest::newRow("2049 bytes")
        << QByteArray() << 2049
        << QStringList{"receive failed: answer of 2049 bytes exceeds 2048 (sent by " + from + ")"}
        << false;
    QTest::newRow("65507 bytes")
        << QByteArray() << 65507
        << QStringList{"receive failed: answer of 65507 bytes exceeds 2048 (sent by " + from + ")"}
        << false;
    // A device ID that would retitle the terminal and forge a line of its own.
    QTest::newRow("control characters")
        << QByteArray("{\"DevID\": \"A\x1b]0;x\x07\n192.168.1.9:5002\"}") << -1
        << QStringList{R"({"DevID": "A\u001b]0;x\u0007\n192.168.1.9:5002"})", from} << true;
    QTest::newRow("byte 0xFF") << QByteArray("QQQ\xff") << -1
                               << QStringList{"receive failed: datagram of 4 bytes is not valid "
                                              "UTF-8"}
                               << false;
    QTest::newRow("sequence cut at the end")
        << QByteArray("QQQ\xe4\xb8") << -1
        << QStringList{"receive failed: datagram of 5 bytes is not valid UTF-8"} << false;
}

// What the window prints for each datagram right before handling it, and which it handles.
void TestUdpSearch::announceLines() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, size);
    QFETCH(QStringList, lines);
    QFETCH(bool, handedOn);
    Datagram d{bytes.toStdString(), size < 0 ? std::size_t(bytes.size()) : std::size_t(size),
               Address{"192.168.1.7", 5002}};

    QCOMPARE(discovery::announce(d), handedOn);
    QCOMPARE(_capture->lines(), lines);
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
    _endpoint = open(*_consumer);

    sendRaw(data);

    QTRY_COMPARE(_consumer->handled.size(), std::size_t(1));
    const Datagram& d = _consumer->handled[0];
    QVERIFY(d.bytes == data);
    QCOMPARE(d.size, data.size());
    QCOMPARE(q(toString(d.from)), sender());
    QCOMPARE(_capture->lines(), (QStringList{q(protocol::maskPasswords(data)), sender()}));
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
    _endpoint = open(*_consumer);

    sendRaw(bytes.toStdString());
    sendRaw("next");

    QTRY_COMPARE(_consumer->handled.size(), std::size_t(1));
    QCOMPARE(q(_consumer->handled[0].bytes), QStringLiteral("next"));
    // It reached the consumer with its full length; one too long for the buffer without bytes.
    const Datagram& bad = _consumer->batches.front().front();
    QCOMPARE(bad.size, std::size_t(bytes.size()));
    QCOMPARE(QByteArray::fromStdString(bad.bytes), bytes.size() > 2048 ? QByteArray() : bytes);
    const QStringList lines = _capture->lines();
    QCOMPARE(lines.size(), 3);
    QVERIFY(!lines[0].isEmpty());
    QVERIFY2(!lines[0].contains(QStringLiteral("QQQ")), qPrintable(lines[0]));
    QCOMPARE(lines.mid(1), (QStringList{QStringLiteral("next"), sender()}));
}

void TestUdpSearch::emptyDatagramPrintedNotHandedOn() {
    _endpoint = open(*_consumer);

    sendRaw("");
    sendRaw("next");

    QTRY_COMPARE(_consumer->handled.size(), std::size_t(1));
    QCOMPARE(q(_consumer->handled[0].bytes), QStringLiteral("next"));
    QCOMPARE(_consumer->batches.front().front().size, std::size_t(0));
    QCOMPARE(_capture->lines(),
             (QStringList{QString(), sender(), QStringLiteral("next"), sender()}));
}

void TestUdpSearch::passwordsMaskedInOutput() {
    const std::string answer = R"({"DevID": "A1", "Password": "secret1", "WiFiPass": "secret2", )"
                               R"("ModemPass": "secret3", "IP": "192.168.1.7"})";
    _endpoint = open(*_consumer);

    sendRaw(answer);

    QTRY_COMPARE(_consumer->handled.size(), std::size_t(1));
    QVERIFY(_consumer->handled[0].bytes == answer); // handed on unchanged
    const QStringList lines = _capture->lines();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(!lines.join(u'\n').contains(QStringLiteral("secret")), qPrintable(lines[0]));
    QVERIFY(lines[0].contains(QStringLiteral("******")));
    QVERIFY(lines[0].contains(QStringLiteral("192.168.1.7")));
}

// A consumer that lets an exception out costs it the rest of that batch, but the exception stops
// at the endpoint and later batches still come.
void TestUdpSearch::throwingConsumerDoesNotStopLaterBatches() {
    _consumer->onHandled = [](const Datagram& d) {
        if (d.bytes == "boom")
            throw std::runtime_error("handler failed");
    };
    _endpoint = open(*_consumer);

    sendRaw("boom");
    QTRY_COMPARE(_capture->lines().size(), 3); // the datagram, its sender and one failure line
    sendRaw("after");

    QTRY_COMPARE(_consumer->handled.size(), std::size_t(2));
    QCOMPARE(q(_consumer->handled[1].bytes), QStringLiteral("after"));
    QStringList other = _capture->lines();
    QCOMPARE(other.size(), 5);
    other.removeAll(QStringLiteral("boom"));
    other.removeAll(QStringLiteral("after"));
    other.removeAll(sender());
    QCOMPARE(other.size(), 1);
}

void TestUdpSearch::burstHandedOnInOrder() {
    constexpr int count = 1000;
    _endpoint = open(*_consumer);

    for (int i = 0; i < count; ++i)
        sendRaw(sequenceText(i));

    QTRY_COMPARE_WITH_TIMEOUT(_consumer->handled.size(), std::size_t(count), 60000);
    compareSequence(_consumer->batches, count);
    QCOMPARE(_capture->lines().size(), 2 * count);
}

// A burst larger than the queue's bound, while the owner is busy: the last datagrams up to the
// bound are handed on in order, the older ones are dropped with a line that counts them, and the
// endpoint goes on taking datagrams afterwards.
void TestUdpSearch::fullQueueDropsAndSaysHowMany() {
    constexpr int bound = 100;
    constexpr int count = 300;
    _endpoint = open(*_consumer);
    _endpoint->setMaxWaiting(bound);
    for (int i = 0; i < count; ++i)
        sendRaw(sequenceText(i));
    QVERIFY(waitWithoutEvents([&] { return _endpoint->taken() == std::size_t(count); }));

    QTRY_COMPARE(_consumer->handled.size(), std::size_t(bound));
    compareSequence(_consumer->batches, count, count - bound);
    // At most one line a second while dropping, and the rest once the queue has drained.
    const auto droppedSoFar = [&] {
        int sum = 0;
        static const QRegularExpression line(
            QStringLiteral("^receive queue full: (\\d+) datagrams dropped$"));
        for (const QString& l : _capture->lines())
            if (const auto m = line.match(l); m.hasMatch())
                sum += m.captured(1).toInt();
        return sum;
    };
    QTRY_COMPARE(droppedSoFar(), count - bound);

    sendRaw("after the flood");
    QTRY_COMPARE(_consumer->handled.size(), std::size_t(bound + 1));
    QCOMPARE(q(_consumer->handled.back().bytes), QStringLiteral("after the flood"));
}

// A socket nobody reads while a burst larger than its buffer arrives: every datagram sent is
// either received or counted as dropped by the system.
void TestUdpSearch::systemDropsCountedFromOverrunSocket() {
#ifdef _WIN32
    QSKIP("Winsock keeps no count of the datagrams a full receive buffer dropped");
#endif
    const std::uint16_t port = freePort();
    discovery::UdpSocket socket({localIp, port}, discovery::Endpoint::maxDatagram);
    QCOMPARE(socket.systemDrops().value_or(1), std::uint64_t(0));
    std::uint16_t from = 0;
    const Socket sender = boundSocket(from);
    const std::string payload(1500, 'x');
    // Far beyond the 4 MiB buffer (8 MiB of room as the kernel counts) also when it was forced.
    constexpr int count = 12000;
    for (int i = 0; i < count; ++i)
        sendTo(sender, payload, port);
    closeSocket(sender);
    std::vector<Datagram> received;
    // Loopback may hand datagrams on after sendto() has returned when the machine is busy.
    for (QDeadlineTimer deadline(5000);;) {
        while (socket.receive(received)) {
        }
        if (socket.systemDrops().value_or(0) + received.size() >= std::uint64_t(count) ||
            deadline.hasExpired())
            break;
        QThread::msleep(10);
    }
    QVERIFY(!received.empty());
    // Every datagram received was queued before the drops began, so none of them tells of
    // them: the socket's own count, read once it is drained, does.
    QCOMPARE(socket.systemDrops().value_or(0) + received.size(), std::uint64_t(count));
    // A later datagram's count agrees and adds nothing.
    const Socket sender2 = boundSocket(from);
    sendTo(sender2, "last", port);
    closeSocket(sender2);
    QVERIFY(socket.wait());
    while (socket.receive(received)) {
    }
    QCOMPARE(received.back().bytes, std::string("last"));
    const std::uint64_t drops = socket.systemDrops().value_or(0);
    QVERIFY2(drops > 0, qPrintable(QString::number(received.size())));
    QCOMPARE(drops + received.size(), std::uint64_t(count + 1));
}

void TestUdpSearch::burstTakenWhileOwnerBusyLeavesRoomForOtherEvents() {
    constexpr int count = 1000;
    _endpoint = open(*_consumer);

    // The event loop does not run here, so the receiver must take the whole burst on its own,
    // printing nothing: the lines belong to the consumer.
    for (int i = 0; i < count; ++i)
        sendRaw(sequenceText(i));
    QVERIFY(waitWithoutEvents([&] { return _endpoint->taken() == std::size_t(count); }));
    QVERIFY(_capture->lines().isEmpty());

    // A chain of other events, each posting the next: every batch after the first must find at
    // least one of them run since the batch before.
    int ticks = 0;
    std::vector<int> ticksAtBatch;
    QObject context; // destroyed first: takes the last posted tick with it
    std::function<void()> tick = [&] {
        ++ticks;
        QMetaObject::invokeMethod(&context, tick, Qt::QueuedConnection);
    };
    connect(_endpoint.get(), &discovery::Endpoint::datagramsReceived, &context,
            [&] { ticksAtBatch.push_back(ticks); });
    tick();

    QTRY_COMPARE_WITH_TIMEOUT(_consumer->handled.size(), std::size_t(count), 30000);
    compareSequence(_consumer->batches, count);
    QVERIFY(ticksAtBatch.size() >=
            (count + discovery::Endpoint::maxBatch - 1) / discovery::Endpoint::maxBatch);
    for (std::size_t i = 1; i < ticksAtBatch.size(); ++i)
        QVERIFY2(ticksAtBatch[i] > ticksAtBatch[i - 1], qPrintable(QString::number(i)));
}

// A batch is sized by the time the consumer took for the last one, so that a consumer whose
// work per datagram grows does not keep the event loop waiting longer and longer.
void TestUdpSearch::slowConsumerGetsSmallBatches() {
    constexpr int count = 40;
    // Half of discovery::Endpoint::batchTime per datagram: every later batch holds one or two.
    _consumer->onHandled = [](const Datagram&) {
        const auto until = std::chrono::steady_clock::now() + discovery::Endpoint::batchTime / 2;
        while (std::chrono::steady_clock::now() < until) {
        }
    };
    _endpoint = open(*_consumer);

    for (int i = 0; i < count; ++i)
        sendRaw(sequenceText(i));

    QTRY_COMPARE_WITH_TIMEOUT(_consumer->handled.size(), std::size_t(count), 30000);
    compareSequence(_consumer->batches, count);
    QVERIFY(_consumer->batches.size() > 2);
    for (std::size_t i = 1; i < _consumer->batches.size(); ++i)
        QVERIFY2(_consumer->batches[i].size() <= 2, qPrintable(QString::number(i)));
}

void TestUdpSearch::nothingDeliveredAfterEnd_data() {
    QTest::addColumn<QString>("end");

    QTest::newRow("closed") << QStringLiteral("close");
    QTest::newRow("destroyed") << QStringLiteral("delete");
    QTest::newRow("parent destroyed") << QStringLiteral("delete parent");
}

// A datagram taken before the end, its hand-off still waiting for the event loop, is not emitted.
void TestUdpSearch::nothingDeliveredAfterEnd() {
    QFETCH(QString, end);
    auto parent = std::make_unique<QObject>();
    auto* endpoint = new discovery::Endpoint(localIp, _port, 5002, parent.get());
    ++_opened;
    _consumer->attach(*endpoint);

    sendRaw("queued");
    QVERIFY(waitWithoutEvents([&] { return endpoint->taken() == 1; }));
    if (end == QLatin1String("close"))
        endpoint->close();
    else if (end == QLatin1String("delete"))
        delete endpoint;
    else
        parent.reset();
    sendRaw("later");

    QTRY_COMPARE(closeLines(), 1);
    QCoreApplication::processEvents();
    QVERIFY(_consumer->batches.empty());
    QCOMPARE(_capture->lines(), QStringList{QStringLiteral("close")});
}

void TestUdpSearch::closeStopsReceiverAndFreesAddress() {
    _endpoint = open(*_consumer);
    sendRaw("before");
    QTRY_COMPARE(_consumer->handled.size(), std::size_t(1));

    _endpoint->close();
    QTRY_COMPARE(closeLines(), 1);
    _endpoint->close();
    sendRaw("late");

    // Same address and port, at once, while the old endpoint object still exists.
    Consumer second;
    auto next = open(second);
    sendRaw("marker");
    QTRY_COMPARE(second.handled.size(), std::size_t(1));
    QCOMPARE(q(second.handled[0].bytes), QStringLiteral("marker"));

    QCOMPARE(_consumer->handled.size(), std::size_t(1));
    QCOMPARE(closeLines(), 1);
    QVERIFY(!_capture->lines().contains(QStringLiteral("late")));

    _endpoint.reset(); // destroying a closed endpoint prints no second "close"
    next.reset();
    QTRY_COMPARE(closeLines(), 2);
}

// The endpoint also holds 255.255.255.255 on its port, and gives it up when it ends.
void TestUdpSearch::closeReleasesBroadcastReceiver() {
#ifdef _WIN32
    QSKIP(noBroadcastReceiver);
#endif
    const auto bindsAlone = [this] {
        const Socket s = bindSocket("255.255.255.255", _port);
        if (s != invalid)
            closeSocket(s);
        return s != invalid;
    };
    _endpoint = open(*_consumer);
    QVERIFY(!bindsAlone());
    QCOMPARE(lastError(), addressInUse());

    _endpoint->close();
    QTRY_VERIFY(bindsAlone());
    QCOMPARE(_capture->lines(), QStringList{QStringLiteral("close")});
}

// Broadcasts are an extra: without them the endpoint opens and takes unicast datagrams.
void TestUdpSearch::broadcastPortHeldLeavesUnicastWorking() {
#ifdef _WIN32
    QSKIP(noBroadcastReceiver);
#endif
    const Socket holder = bindSocket("255.255.255.255", _port); // without address reuse
    QVERIFY(holder != invalid);
    _endpoint = open(*_consumer);
    sendRaw("next");

    QTRY_COMPARE(_consumer->handled.size(), std::size_t(1));
    closeSocket(holder);
    const QStringList lines = _capture->lines();
    QCOMPARE(lines.size(), 3);
    QVERIFY2(
        lines[0].startsWith(QStringLiteral("broadcasts to port %1 are not taken: ").arg(_port)),
        qPrintable(lines[0]));
    QCOMPARE(lines.mid(1), (QStringList{QStringLiteral("next"), sender()}));
}

// Device answers reach the tool's address and port, passwords included: while the endpoint
// holds them no other socket can bind them, with or without address reuse, and neither can the
// wildcard address on its port. A broadcast receiver still shares 255.255.255.255.
void TestUdpSearch::addressAndPortAreTheEndpointsAlone_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("option"); // an Option set before the bind; -1 for none
    QTest::addColumn<bool>("otherUser");
    QTest::addColumn<bool>("binds");

    const int reuse = int(Option::ReuseAddress);
    QTest::newRow("same address") << q(localIp) << -1 << false << false;
    QTest::newRow("same address, reuse") << q(localIp) << reuse << false << false;
    QTest::newRow("same address, port reuse")
        << q(localIp) << int(Option::ReusePort) << false << false;
    QTest::newRow("wildcard, reuse") << QStringLiteral("0.0.0.0") << reuse << false << false;
    QTest::newRow("another user, reuse") << q(localIp) << reuse << true << false;
    QTest::newRow("another user, wildcard, reuse")
        << QStringLiteral("0.0.0.0") << reuse << true << false;
    QTest::newRow("broadcast, reuse")
        << QStringLiteral("255.255.255.255") << reuse << false << true;
}

void TestUdpSearch::addressAndPortAreTheEndpointsAlone() {
    QFETCH(QString, address);
    QFETCH(int, option);
    QFETCH(bool, otherUser);
    QFETCH(bool, binds);
    if (option >= 0 && !has(Option(option)))
        QSKIP("the system has no such option");
#ifdef _WIN32
    if (otherUser)
        QSKIP("a process of another user needs that user's password on Windows");
    if (binds)
        QSKIP(noBroadcastReceiver);
#endif
    _endpoint = open(*_consumer);
    const std::string ip = address.toStdString();
    const auto tryBind = [&] {
        const Socket s =
            option >= 0 ? bindSocket(ip, _port, {Option(option)}) : bindSocket(ip, _port);
        if (s != invalid)
            closeSocket(s);
        return s != invalid;
    };
    bool bound = false;
    if (otherUser) {
        const std::optional<bool> result = asAnotherUser(tryBind);
        if (!result)
            QSKIP("binding as another user needs root");
        bound = *result;
    } else {
        bound = tryBind();
        const int refusal = option == int(Option::ReuseAddress) ? reuseRefused() : addressInUse();
        QCOMPARE(bound ? 0 : lastError(), bound ? 0 : refusal);
    }
    QCOMPARE(bound, binds);

    // The endpoint still takes what is sent to it.
    sendRaw("still mine");
    QTRY_COMPARE(_consumer->handled.size(), std::size_t(1));
}

// A second copy of the tool cannot open the endpoint while the first holds it.
void TestUdpSearch::secondEndpointOnSameAddressFails() {
    _endpoint = open(*_consumer);
    try {
        discovery::Endpoint next(localIp, _port, 5002);
        QFAIL("a second endpoint bound the same address and port");
    } catch (const std::system_error& e) {
        QCOMPARE(e.code().value(), addressInUse());
    }
    sendRaw("first");
    QTRY_COMPARE(_consumer->handled.size(), std::size_t(1));
}

// Without a runtime directory the lock files go to a directory under the temporary directory,
// where any user may create things: it is taken only when it is this user's own.
void TestUdpSearch::lockDirectoryIsTheUsersOwn_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("problem");

    QTest::newRow("missing: made") << "missing" << true << QString();
    QTest::newRow("own, 0700") << "own" << true << QString();
    QTest::newRow("open to others") << "0755" << false << "is open to other users";
    QTest::newRow("writable by all") << "0777" << false << "is open to other users";
    QTest::newRow("another user's") << "other" << false << "belongs to another user (uid 65534)";
    QTest::newRow("link to own directory") << "link" << false << "is not a directory";
    QTest::newRow("a file") << "file" << false << "is not a directory";
}

void TestUdpSearch::lockDirectoryIsTheUsersOwn() {
#ifdef _WIN32
    QSKIP(locksInProfile);
#else
    QFETCH(QString, setup);
    QFETCH(bool, taken);
    QFETCH(QString, problem);
    if (setup == "other" && ::geteuid() != 0)
        QSKIP("giving a directory to another user needs root");
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const std::string path = temp.filePath(QStringLiteral("locks")).toStdString();
    const std::string own = temp.filePath(QStringLiteral("own")).toStdString();
    QCOMPARE(::mkdir(own.c_str(), 0700), 0);
    if (setup == "own") {
        QCOMPARE(::mkdir(path.c_str(), 0700), 0);
    } else if (setup == "0755" || setup == "0777") {
        QCOMPARE(::mkdir(path.c_str(), 0700), 0);
        QCOMPARE(::chmod(path.c_str(), setup == "0755" ? 0755 : 0777), 0);
    } else if (setup == "other") {
        QCOMPARE(::mkdir(path.c_str(), 0700), 0);
        QCOMPARE(::chown(path.c_str(), 65534, 65534), 0);
    } else if (setup == "link") {
        QCOMPARE(::symlink(own.c_str(), path.c_str()), 0);
    } else if (setup == "file") {
        QFile file(QString::fromStdString(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    const std::string why = discovery::ownDirectory(path);
    QCOMPARE(why.empty(), taken);
    if (!taken) {
        QCOMPARE(q(why), q(path) + ' ' + problem);
        return;
    }
    struct stat st {};
    QCOMPARE(::lstat(path.c_str(), &st), 0);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(st.st_mode & 07777, mode_t(0700));
    QCOMPARE(st.st_uid, ::geteuid());
#endif
}

void TestUdpSearch::lockDirectoryFallsBackOnlyToOwnDirectory() {
#ifdef _WIN32
    QSKIP(locksInProfile);
#else
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const std::string tempPath = temp.path().toStdString();
    const std::string runtime = temp.filePath(QStringLiteral("runtime")).toStdString();
    const std::string fallback = tempPath + "/serial-net-config-" + std::to_string(::geteuid());
    QCOMPARE(::mkdir(runtime.c_str(), 0700), 0);
    std::string why;

    // The runtime directory when it is the user's own.
    QCOMPARE(discovery::directoryFor(runtime, tempPath, why).value_or(""), runtime);
    QVERIFY(!QFileInfo::exists(QString::fromStdString(fallback)));

    // Else a directory of the user's own in the temporary directory, made 0700...
    QCOMPARE(::chmod(runtime.c_str(), 0755), 0);
    QCOMPARE(discovery::directoryFor(runtime, tempPath, why).value_or(""), fallback);
    QCOMPARE(discovery::directoryFor("", tempPath, why).value_or(""), fallback);
    QVERIFY(why.empty());

    // ...never the temporary directory itself, nor one another user made first.
    QVERIFY(QDir(QString::fromStdString(fallback)).removeRecursively());
    QCOMPARE(::mkdir(fallback.c_str(), 0777), 0);
    QCOMPARE(::chmod(fallback.c_str(), 0777), 0);
    QVERIFY(!discovery::directoryFor("", tempPath, why));
    QCOMPARE(q(why), q(fallback) + " is open to other users");
#endif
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
    _endpoint = open(*_consumer);
    std::uint16_t targetPort = 0;
    const Socket target = boundSocket(targetPort);

    _endpoint->send(bytes.toStdString(), Address{localIp, targetPort});

    const std::optional<Received> received = receive(target, 10000);
    closeSocket(target);
    QVERIFY(received);
    QCOMPARE(QByteArray::fromStdString(received->bytes), bytes);
    QCOMPARE(received->fromPort, _port);
    QCOMPARE(_capture->lines(), QStringList{q(localIp + ':' + std::to_string(targetPort))});
}

void TestUdpSearch::sendFailureGoesToCaller() {
    _endpoint = open(*_consumer);
    const Address target{localIp, freePort()};

    try {
        _endpoint->send(std::string(70000, 'x'), target); // larger than any UDP datagram
        QFAIL("oversized send did not throw");
    } catch (const std::system_error& e) {
        QCOMPARE(e.code().value(), messageTooLong());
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
    if (QTest::currentDataTag() == QLatin1String("address not on this host"))
        SKIP_UNDER_WINE();
    std::uint16_t port = freePort();
    const Socket holder = portTaken ? boundSocket(port) : invalid;
    QObject parent;

    const int threads = threadCount();
    const int handles = openHandleCount();
    QVERIFY_THROWS_EXCEPTION(std::system_error,
                             discovery::Endpoint(address.toStdString(), port, 5002, &parent));
    QCOMPARE(threadCount(), threads);
    QCOMPARE(openHandleCount(), handles);
    QVERIFY(parent.children().isEmpty());
    if (holder != invalid)
        closeSocket(holder);
    QVERIFY(_capture->lines().isEmpty());
}

QTEST_GUILESS_MAIN(TestUdpSearch)
#include "test_udpsearch.moc"
