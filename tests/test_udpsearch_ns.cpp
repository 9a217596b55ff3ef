// The discovery endpoint on real interfaces: the tool in one network namespace, a peer in another,
// joined by two veth pairs. Needs root; without it the tests are skipped, never passed.
//
// The whole process moves into the tool's namespace, so these tests have an executable of their
// own and the loopback tests keep the host's network.
#include "discovery/udpsearch.h"
#include "netns.h"
#include "testsocket.h"
#include "udpsearch_support.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>

#include <memory>
#include <string>

using namespace testsocket;

namespace {

// Two links between the namespaces: the adapter under test and another one of the tool's.
const std::string toolMain = "198.18.1.1";
const std::string peerMain = "198.18.1.2";
const std::string toolOther = "198.18.1.129";
const std::string peerOther = "198.18.1.130";
const std::string everyone = "255.255.255.255";
constexpr std::uint16_t toolPort = 5003;
constexpr std::uint16_t devicePort = 5002;

QString at(const std::string& ip, std::uint16_t port) {
    return q(ip + ':' + std::to_string(port));
}

} // namespace

class TestUdpSearchNs : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void datagramFromPeer_data();
    void datagramFromPeer();
    void broadcastOnlyFromOwnInterface_data();
    void broadcastOnlyFromOwnInterface();
    void ownBroadcastToOwnPortTakenOnce();

  private:
    void open(const std::string& ip);
    // Sends from the peer's device socket at (`from`, 5002) to (`to`, 5003).
    void sendFromPeer(const std::string& from, const std::string& bytes, const std::string& to);

    TestNetwork _network{QStringLiteral("bt")};
    Socket _peerMainSocket = invalid;
    Socket _peerOtherSocket = invalid;

    std::unique_ptr<StdoutCapture> _capture;
    std::unique_ptr<Consumer> _consumer;
    std::unique_ptr<discovery::Endpoint> _endpoint;
};

void TestUdpSearchNs::initTestCase() {
    const QString error =
        _network.setUp({{q(toolMain), {q(peerMain)}, 25}, {q(toolOther), {q(peerOther)}, 25}});
    if (!error.isEmpty())
        QSKIP(qPrintable(QStringLiteral("endpoint tests on real interfaces skipped: ") + error));

    // The peer's sockets are made inside its namespace and stay there; then this thread, and the
    // receiver threads it starts, move into the tool's namespace.
    QVERIFY2(_network.enterPeer(), "cannot enter the peer namespace");
    _peerMainSocket = bindSocket(peerMain, devicePort, {Option::Broadcast});
    _peerOtherSocket = bindSocket(peerOther, devicePort, {Option::Broadcast});
    QVERIFY2(_network.enterTool(), "cannot enter the tool namespace");
    QVERIFY(_peerMainSocket != invalid && _peerOtherSocket != invalid);
}

void TestUdpSearchNs::cleanupTestCase() {
    if (_peerMainSocket != invalid)
        closeSocket(_peerMainSocket);
    if (_peerOtherSocket != invalid)
        closeSocket(_peerOtherSocket);
    _network.tearDown();
}

void TestUdpSearchNs::init() {
    _capture = std::make_unique<StdoutCapture>();
    _consumer = std::make_unique<Consumer>();
}

void TestUdpSearchNs::cleanup() {
    if (_endpoint) {
        _endpoint.reset();
        QTRY_VERIFY(_capture->lines().contains(QStringLiteral("close")));
    }
    _capture->restore();
    if (QTest::currentTestFailed())
        std::fprintf(stderr, "captured output:\n%s\n", _capture->text().c_str());
    _capture.reset();
}

void TestUdpSearchNs::open(const std::string& ip) {
    _endpoint = std::make_unique<discovery::Endpoint>(ip, toolPort, devicePort);
    _consumer->attach(*_endpoint);
}

void TestUdpSearchNs::sendFromPeer(const std::string& from, const std::string& bytes,
                                   const std::string& to) {
    const Socket s = from == peerMain ? _peerMainSocket : _peerOtherSocket;
    QCOMPARE(sendTo(s, bytes, to, toolPort), long(bytes.size()));
}

void TestUdpSearchNs::datagramFromPeer_data() {
    QTest::addColumn<QString>("to");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("taken");

    const QString broadcast = q(everyone);
    const QString unicast = q(toolMain);
    const QByteArray answer = R"({"DevID": "A1B2", "IP": "198.18.1.2"})";
    QTest::newRow("answer by broadcast") << broadcast << answer << true;
    QTest::newRow("answer by unicast") << unicast << answer << true;
    QTest::newRow("2048 bytes by broadcast") << broadcast << QByteArray(2048, 'x') << true;
    QTest::newRow("2049 bytes by broadcast") << broadcast << QByteArray(2049, 'Q') << false;
    QTest::newRow("not UTF-8 by broadcast") << broadcast << QByteArray("QQQ\xff") << false;
}

// A device that answers by broadcast is found like one that answers to the tool's address, and
// the same limits apply.
void TestUdpSearchNs::datagramFromPeer() {
    QFETCH(QString, to);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, taken);
    open(toolMain);

    // The marker goes the same way, so it is received after the datagram under test.
    sendFromPeer(peerMain, bytes.toStdString(), to.toStdString());
    sendFromPeer(peerMain, "next", to.toStdString());

    const QString sender = at(peerMain, devicePort);
    QTRY_COMPARE(_consumer->handled.size(), std::size_t(taken ? 2 : 1));
    QCOMPARE(q(_consumer->handled.back().bytes), QStringLiteral("next"));
    QCOMPARE(q(toString(_consumer->handled.back().from)), sender);
    const QStringList lines = _capture->lines();
    if (taken) {
        QVERIFY(_consumer->handled.front().bytes == bytes.toStdString());
        QCOMPARE(q(toString(_consumer->handled.front().from)), sender);
        QCOMPARE(lines,
                 (QStringList{q(bytes.toStdString()), sender, QStringLiteral("next"), sender}));
    } else {
        QCOMPARE(lines.size(), 3);
        QVERIFY2(!lines[0].contains(QStringLiteral("QQQ")), qPrintable(lines[0]));
        QCOMPARE(lines.mid(1), (QStringList{QStringLiteral("next"), sender}));
    }
}

void TestUdpSearchNs::broadcastOnlyFromOwnInterface_data() {
    QTest::addColumn<QString>("adapter");
    QTest::addColumn<QString>("ownPeer");
    QTest::addColumn<QString>("otherPeer");

    QTest::newRow("first adapter") << q(toolMain) << q(peerMain) << q(peerOther);
    QTest::newRow("second adapter") << q(toolOther) << q(peerOther) << q(peerMain);
}

// A broadcast that comes in on another of the host's interfaces is not for this adapter.
void TestUdpSearchNs::broadcastOnlyFromOwnInterface() {
    QFETCH(QString, adapter);
    QFETCH(QString, ownPeer);
    QFETCH(QString, otherPeer);
    open(adapter.toStdString());
    // Takes every broadcast to the port, whichever interface it comes in on.
    const Socket witness = bindSocket(everyone, toolPort, {Option::ReuseAddress});
    QVERIFY(witness != invalid);

    sendFromPeer(otherPeer.toStdString(), "elsewhere", everyone);
    const std::optional<Received> seen = receive(witness, 10000);
    closeSocket(witness);
    QVERIFY(seen);
    QCOMPARE(QByteArray::fromStdString(seen->bytes), QByteArray("elsewhere"));
    // Queued behind "elsewhere" on the endpoint's broadcast socket, which already holds it.
    sendFromPeer(ownPeer.toStdString(), "mine", everyone);

    QTRY_COMPARE(_consumer->handled.size(), std::size_t(1));
    QCOMPARE(q(_consumer->handled[0].bytes), QStringLiteral("mine"));
    const QString sender = at(ownPeer.toStdString(), devicePort);
    QCOMPARE(q(toString(_consumer->handled[0].from)), sender);
    QCOMPARE(_capture->lines(), (QStringList{QStringLiteral("mine"), sender}));
}

// The tool's own broadcast to its port comes back once, as from the tool's address.
void TestUdpSearchNs::ownBroadcastToOwnPortTakenOnce() {
    open(toolMain);

    _endpoint->send("self", Address{everyone, toolPort});
    QTRY_COMPARE(_consumer->handled.size(), std::size_t(1));
    sendFromPeer(peerMain, "next", everyone);

    QTRY_COMPARE(_consumer->handled.size(), std::size_t(2));
    const QString self = at(toolMain, toolPort);
    QCOMPARE(q(_consumer->handled[0].bytes), QStringLiteral("self"));
    QCOMPARE(q(toString(_consumer->handled[0].from)), self);
    QCOMPARE(q(_consumer->handled[1].bytes), QStringLiteral("next"));
    QCOMPARE(_capture->lines(), (QStringList{at(everyone, toolPort), QStringLiteral("self"), self,
                                             QStringLiteral("next"), at(peerMain, devicePort)}));
}

QTEST_GUILESS_MAIN(TestUdpSearchNs)
#include "test_udpsearch_ns.moc"
