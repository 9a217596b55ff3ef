/*
 * Tests the discovery code's adapter list, which turns interface records into the address texts to
 * show, along with the replaceable interface source and is_ip. adapterList keeps IPv4 addresses in
 * interface order and then address order, drops only the plain loopback address and keeps repeats.
 * When nothing remains it returns the single placeholder text, and IPv6 and link addresses never
 * reach the list. The last tests run against the host's real interfaces and feed parse cases to
 * is_ip.
 */
#include "discovery/netcards.h"

#include <QTest>

#include <string>
#include <vector>

using discovery::InterfaceAddress;
using discovery::NetInterface;
using Interfaces = std::vector<NetInterface>;
using Texts = std::vector<std::string>;

// QTest data columns need registered types, hence these two vector types as metatypes.
Q_DECLARE_METATYPE(Interfaces)
Q_DECLARE_METATYPE(Texts)

namespace {

InterfaceAddress v4(const char* text) {
    return {InterfaceAddress::Family::IPv4, text};
}
InterfaceAddress v6(const char* text) {
    return {InterfaceAddress::Family::IPv6, text};
}
InterfaceAddress link(const char* text) {
    return {InterfaceAddress::Family::Link, text};
}

// Neither address survives: the IPv6 one is skipped and the IPv4 loopback address is always
// dropped.
const NetInterface loopback{"lo", {v4("127.0.0.1"), v6("::1")}};

} // namespace

class TestNetcards : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void adapterList_data();
    void adapterList();
    void interfaceSourceIsReplaceable();
    void platformInterfacesMatchesIsIp();
    void isIp_data();
    void isIp();
};

void TestNetcards::adapterList_data() {
    QTest::addColumn<Interfaces>("interfaces");
    QTest::addColumn<Texts>("expected");

    // This one-entry result is expected whenever no address survives.
    const Texts placeholder{"本机无网卡"};
    QTest::newRow("no interfaces") << Interfaces{} << placeholder;
    QTest::newRow("loopback only") << Interfaces{loopback} << placeholder;
    QTest::newRow("only link and IPv6 addresses")
        << Interfaces{loopback, {"eth0", {link("00:11:22:33:44:55"), v6("fe80::1")}}}
        << placeholder;
    QTest::newRow("one Ethernet address besides loopback")
        << Interfaces{loopback, {"eth0", {link("00:11:22:33:44:55"), v4("192.168.1.10")}}}
        << Texts{"192.168.1.10"};
    QTest::newRow("two IPv4 on one interface, in order")
        << Interfaces{{"eth0", {v4("192.168.1.10"), v4("10.0.0.5")}}}
        << Texts{"192.168.1.10", "10.0.0.5"};
    QTest::newRow("IPv6 and link between IPv4 addresses are skipped")
        << Interfaces{{"eth0",
                       {link("00:11:22:33:44:55"), v4("192.168.1.10"), v6("fe80::1"),
                        v6("2001:db8::1"), v4("10.0.0.5")}}}
        << Texts{"192.168.1.10", "10.0.0.5"};
    // Only the exact first loopback address is dropped; another address in the loopback range on
    // the same interface stays.
    QTest::newRow("other loopback addresses are kept")
        << Interfaces{{"lo", {v4("127.0.0.1"), v4("127.0.0.2")}}} << Texts{"127.0.0.2"};
    QTest::newRow("127.0.0.1 is left out wherever it appears")
        << Interfaces{{"eth0", {v4("192.168.1.10"), v4("127.0.0.1")}}, loopback}
        << Texts{"192.168.1.10"};
    // There is no deduplication: the same address on two interfaces is listed twice.
    QTest::newRow("repeated address listed twice")
        << Interfaces{{"eth0", {v4("192.168.1.10")}}, {"br0", {v4("192.168.1.10")}}}
        << Texts{"192.168.1.10", "192.168.1.10"};
    QTest::newRow("several interfaces in platform order")
        << Interfaces{{"wlan0", {v4("10.1.1.1")}},
                      loopback,
                      {"eth1", {v4("172.16.0.9")}},
                      {"eth0", {v4("192.168.1.10")}}}
        << Texts{"10.1.1.1", "172.16.0.9", "192.168.1.10"};
}

void TestNetcards::adapterList() {
    QFETCH(Interfaces, interfaces);
    QFETCH(Texts, expected);
    QCOMPARE(discovery::adapterList(interfaces), expected);
}

void TestNetcards::interfaceSourceIsReplaceable() {
    // interfaceSource returns a reference to the stored callable, so assigning to it changes what
    // later calls return. The saved copy is put back so that the platform source is used again.
    auto& source = discovery::interfaceSource();
    QVERIFY(source);
    const auto saved = source;
    source = [] { return Interfaces{{"eth0", {v4("192.168.7.7")}}}; };
    // Calls the replaced source directly and feeds its result to adapterList.
    QCOMPARE(discovery::adapterList(discovery::interfaceSource()()), Texts{"192.168.7.7"});
    source = saved;
}

// Whatever the host has, every listed entry is a bindable address text or the placeholder.
void TestNetcards::platformInterfacesMatchesIsIp() {
    const Texts list = discovery::adapterList(discovery::platformInterfaces());
    QVERIFY(!list.empty());
    // A host with no usable address yields only the placeholder, which is not an address text, so
    // the loop is skipped.
    if (list == Texts{discovery::noAdapterText})
        return;
    for (const std::string& entry : list) {
        QVERIFY2(is_ip(entry), entry.c_str());
        QVERIFY(entry != "127.0.0.1");
        // Finding no ':' means no IPv6 text got into the list, even though is_ip accepts IPv6.
        QVERIFY2(entry.find(':') == std::string::npos, entry.c_str());
    }
}

void TestNetcards::isIp_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");

    QTest::newRow("IPv4") << QStringLiteral("192.168.1.10") << true;
    QTest::newRow("IPv4 zeros") << QStringLiteral("0.0.0.0") << true;
    QTest::newRow("IPv4 broadcast") << QStringLiteral("255.255.255.255") << true;
    QTest::newRow("IPv6") << QStringLiteral("2001:db8::1") << true;
    QTest::newRow("IPv6 loopback") << QStringLiteral("::1") << true;
    QTest::newRow("placeholder") << QStringLiteral("本机无网卡") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("three parts") << QStringLiteral("1.2.3") << false;
    QTest::newRow("part over 255") << QStringLiteral("256.1.1.1") << false;
    QTest::newRow("five parts") << QStringLiteral("1.2.3.4.5") << false;
    QTest::newRow("trailing dot") << QStringLiteral("1.2.3.4.") << false;
    QTest::newRow("host name") << QStringLiteral("localhost") << false;
    QTest::newRow("with port") << QStringLiteral("1.2.3.4:5003") << false;
    QTest::newRow("surrounding blank") << QStringLiteral(" 1.2.3.4") << false;
    // The length 9 keeps the NUL and the 'x' inside the string, and toStdString keeps them too.
    // is_ip must therefore judge the whole text and not stop at the NUL.
    QTest::newRow("text after a NUL") << QString::fromUtf8("1.2.3.4\0x", 9) << false;
}

void TestNetcards::isIp() {
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(is_ip(text.toStdString()), expected);
}

// No window is needed, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestNetcards)
#include "test_netcards.moc"
