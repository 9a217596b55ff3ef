// The configuration command built from a filled configuration, byte for byte, and its diagnostic
// lines.

#include "config/deviceconfig.h"
#include "test_form_records.h"

#include <QtTest>

using formrecords::Json;
using formrecords::record;

// Registers the JSON record type with Qt's meta-type system, which QTest::addColumn<Json> and
// QFETCH need in order to carry records through the data tables.
Q_DECLARE_METATYPE(formrecords::Json)

namespace {

// Decodes the literal as UTF-8, so edits with characters beyond ASCII, such as the ideographic
// space in a remote host, reach the configuration as single characters.
QString s(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Group A as the basic record fills it, from "DHCP" to "StopBit" and after "StopBit", for the
// serial heartbeat off.
const std::string basicHead = R"("DHCP": false, "LocalIP": "192.168.1.50", "LocalPort": 5000, )"
                              R"("Gateway": "192.168.1.1", "NetMask": "255.255.255.0", )"
                              R"("DNS": "8.8.8.8", "RemoteHost": "10.1.1.1", "RemotePort": 6000, )"
                              R"("Baud": 9600, "DataBit": 8, )";
// With the serial heartbeat off, its pattern and interval are absent between SerialHeartBitEnable
// and SerialIdleReboot. The MQTT row has the heartbeat on, so it writes its tail out in full
// instead of using this constant.
const std::string basicTail = R"("Parity": "Even", "Flowctrl": "None", "ByteTimeout": 4, )"
                              R"("SerialHeartBitEnable": false, "SerialIdleReboot": 300, )"
                              R"("NetIdleReboot": 600)";

// Opens every expected command with the three fixed members followed by basicHead. The VornCloud
// row cannot use it because its RemoteHost and RemotePort differ from basicHead.
std::string start(const std::string& mode) {
    return R"({"Command": "config", "MACAddr": "AA:BB:CC:DD:EE:01", "WorkMode": ")" + mode +
           R"(", )" + basicHead;
}

// The 20 members of a command without optional members.
std::string plain(const std::string& mode, const std::string& stopBit = "1") {
    // stopBit is spliced in without quotes, so "1.5" becomes the JSON number 1.5. The object is
    // left open with no trailing comma, so callers close it with "}" or continue with ", " and
    // their own members. The count is 3 opening members, 10 in basicHead, StopBit and 6 in
    // basicTail, which makes 20.
    return start(mode) + R"("StopBit": )" + stopBit + ", " + basicTail;
}

// Writes "key=value" edits into the filled configuration: text, or "1"/"0" for a flag.
void edit(config::DeviceConfig& c, const QStringList& edits) {
    for (const QString& e : edits) {
        // Splits at the first '=', so a value may itself hold '=' and an empty value after it
        // stays empty, which several rows use to blank a member.
        const qsizetype at = e.indexOf(QLatin1Char('='));
        const std::string key = e.left(at).toStdString();
        const QString value = e.mid(at + 1);
        // The key's type chooses the setter, and findKey's result is used directly, so every
        // edited key must be one the configuration knows. A flag goes through toInt, so "1" sets
        // it and "0" clears it. Every other member gets the text as written, blanks and signs
        // included, and conversion is left to command().
        if (config::findKey(key)->type == config::ValueType::Flag)
            c.setFlag(key, value.toInt() != 0);
        else
            c.setText(key, value.toStdString());
    }
}

// The configuration filled from `record`.
config::DeviceConfig filled(const Json& record) {
    config::DeviceConfig c;
    // Fills from the whole record; edits then change single members on top of it.
    c.fill(record);
    return c;
}

// Copies the result's diagnostic lines in order, so they can be compared with QStringList values.
QStringList lines(const config::CommandResult& result) {
    QStringList out;
    for (const std::string& line : result.lines)
        out << QString::fromStdString(line);
    return out;
}

QString masked(QString text) {
    for (const char* secret : {"cloud-secret", "mqtt-secret", "wifi-secret", "modem-secret",
                               "p\\u00e4ssw\\u00f6rd\\ud83d\\ude00"})
        text.replace(QString::fromLatin1(secret), s("******"));
    return text;
}

} // namespace

// Each slot is data driven: its _data slot fills a table, and QtTest runs the slot once per row.
class ConfigCommandTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void command_data();
    void command();
    void failedConversionsSendNothing_data();
    void failedConversionsSendNothing();
    void addressesAndPorts_data();
    void addressesAndPorts();
};

void ConfigCommandTest::command_data() {
    QTest::addColumn<Json>("record");
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("skippedLines"); // lines for guarded members left out

    // Adds one row. skipped defaults to 0, so only rows whose command drops a guarded member pass
    // a count.
    auto row = [](const char* tag, const Json& r, const QStringList& edits,
                  const std::string& expected, int skipped = 0) {
        QTest::newRow(tag) << r << edits << QByteArray::fromStdString(expected) << skipped;
    };

    // SNC-100 adds neither WiFi nor modem members and UDPServer adds none, so the command is the
    // 20 common members, closed.
    row("UDPServer, 20 members", record("UDPServer", "SNC-100"), {}, plain("UDPServer") + "}");

    // SNC-WiFi-LTE adds four WiFi and four modem members, MQTT adds thirteen, and the serial
    // heartbeat adds SerialHeartBit and SerialHeartBitCycle: 20 + 2 + 4 + 4 + 13 = 43. The WiFi
    // and modem members follow NetIdleReboot and come before the mode's members.
    Json mqtt = record("MQTT", "SNC-WiFi-LTE");
    mqtt["SerialHeartBitEnable"] = true;
    row("MQTT with WiFi, LTE and serial heartbeat, 43 members", mqtt, {},
        start("MQTT") +
            R"("StopBit": 1, "Parity": "Even", "Flowctrl": "None", "ByteTimeout": 4, )"
            R"("SerialHeartBitEnable": true, "SerialHeartBit": "AAbb01", )"
            R"("SerialHeartBitCycle": 1000, "SerialIdleReboot": 300, "NetIdleReboot": 600, )"
            R"("WiFiEnable": true, "WiFiMode": "AccessPoint", "WiFiSsid": "plant-7", )"
            R"("WiFiPass": "wifi-secret", "ModemEnable": true, "ModemAPN": "internet", )"
            R"("ModemUser": "apn-user", "ModemPass": "modem-secret", "UserName": "mqtt-user", )"
            R"("Password": "mqtt-secret", "CleanSession": true, "KeepAlive": 120, )"
            R"("PubTopic": "up", "PubQOS": "QOS1", "PubRetain": false, "SubTopic": "down", )"
            R"("SubQOS": "QOS2", "WillTopic": "will", "WillQOS": "QOS0", "WillRetain": true, )"
            R"("WillMsg": "gone"})");

    // With the net heartbeat off, its pattern and interval are left out entirely. An unreadable
    // interval therefore neither fails the build nor prints a line.
    row("TCPClient, net heartbeat off", record("TCPClient", "SNC-100"),
        {s("NetHeartBitCycle=not read")},
        plain("TCPClient") +
            R"(, "NetHeartBitEnable": false, "RegPkgOPT": "SendUserDefineOnconnected", )"
            R"("RegPkgDefine": "C0FFEE"})");

    Json heartbeat = record("TCPClient", "SNC-100");
    heartbeat["NetHeartBitEnable"] = true;
    row("TCPClient, net heartbeat on", heartbeat, {},
        plain("TCPClient") +
            R"(, "NetHeartBitEnable": true, "NetHeartBit": "0A0B", "NetHeartBitCycle": 30000, )"
            R"("RegPkgOPT": "SendUserDefineOnconnected", "RegPkgDefine": "C0FFEE"})");

    // RespTimeout is a guarded member. When emptied it is dropped from the command, and one
    // diagnostic line is printed ahead of the text, while every other member is still sent.
    row("HTTPClient, empty response time-out", record("HTTPClient", "SNC-100"), {s("RespTimeout=")},
        plain("HTTPClient") +
            R"(, "HttpMethod": "POST", "HttpHeaderDel": true, "HttpUrl": "http://example.org/in", )"
            R"("HttpHeader": "X-Id: 1"})",
        1);

    row("ModbusRTU->TCP", record("ModbusRTU->TCP", "SNC-100"), {},
        plain("ModbusRTU->TCP") + R"(, "RespTimeout": 700})");

    // Letters in ClientNO drop that guarded member the same way. TCPServer is then left with only
    // the 20 common members and one line.
    row("TCPServer, letters in the client count", record("TCPServer", "SNC-100"),
        {s("ClientNO=4a")}, plain("TCPServer") + "}", 1);
    row("TCPServer", record("TCPServer", "SNC-100"), {},
        plain("TCPServer") + R"(, "ClientNO": 4})");

    // StopBit keeps its value as a number, so 1.5 and 2 appear unquoted in its place.
    Json stop15 = record("UDPServer", "SNC-100");
    stop15["StopBit"] = 1.5;
    row("stop bits 1.5", stop15, {}, plain("UDPServer", "1.5") + "}");
    Json stop2 = record("UDPServer", "SNC-100");
    stop2["StopBit"] = 2;
    row("stop bits 2", stop2, {}, plain("UDPServer", "2") + "}");

    Json wifi = record("UDPServer", "SNC-WiFi");
    wifi["WiFiPass"] = "p\xc3\xa4ssw\xc3\xb6rd\xf0\x9f\x98\x80";
    row("WiFi password beyond ASCII", wifi, {},
        plain("UDPServer") +
            R"(, "WiFiEnable": true, "WiFiMode": "AccessPoint", "WiFiSsid": "plant-7", )"
            R"("WiFiPass": "p\u00e4ssw\u00f6rd\ud83d\ude00"})");

    // The expected RemoteHost and RemotePort are SNC_BROKER_HOST and 1883 rather than basicHead's
    // values, so this command is spelled out instead of built with start(). VornCloud sends
    // RawOnly, which the VSPD row does not.
    row("VornCloud shows the broker", record("VornCloud", "SNC-100"), {},
        R"({"Command": "config", "MACAddr": "AA:BB:CC:DD:EE:01", "WorkMode": "VornCloud", )"
        R"("DHCP": false, "LocalIP": "192.168.1.50", "LocalPort": 5000, )"
        R"("Gateway": "192.168.1.1", "NetMask": "255.255.255.0", "DNS": "8.8.8.8", )"
        R"("RemoteHost": ")" SNC_BROKER_HOST R"(", "RemotePort": 1883, "Baud": 9600, )"
        R"("DataBit": 8, "StopBit": 1, )" +
            basicTail +
            R"(, "UserName": "cloud-user", "Password": "cloud-secret", "RawOnly": true, )"
            R"("GroupEnable": false, "LocalGroup": "G1", "RemoteGroup": "G2"})");

    row("VSPD", record("VSPD", "SNC-100"), {},
        plain("VSPD") + R"(, "UserName": "cloud-user", "Password": "cloud-secret", )"
                        R"("GroupEnable": false, "LocalGroup": "G1", "RemoteGroup": "G2"})");

    // Unlike the guarded members, an empty KeepAlive is not dropped: it goes out as 60 and prints
    // no extra line.
    Json mqttEmpty = record("MQTT", "SNC-100");
    row("MQTT, empty keep-alive", mqttEmpty, {s("KeepAlive=")},
        plain("MQTT") +
            R"(, "UserName": "mqtt-user", "Password": "mqtt-secret", "CleanSession": true, )"
            R"("KeepAlive": 60, "PubTopic": "up", "PubQOS": "QOS1", "PubRetain": false, )"
            R"("SubTopic": "down", "SubQOS": "QOS2", "WillTopic": "will", "WillQOS": "QOS0", )"
            R"("WillRetain": true, "WillMsg": "gone"})");

    // An integer 1 as DHCP is sent as true, and a rate of 1200 passes through unchanged. The
    // replace lengths 13 and 12 are the lengths of the texts being replaced.
    Json dhcp = record("UDPServer", "SNC-100");
    dhcp["DHCP"] = 1;
    dhcp["Baud"] = 1200;
    std::string dhcpText = plain("UDPServer") + "}";
    dhcpText.replace(dhcpText.find(R"("DHCP": false)"), 13, R"("DHCP": true)");
    dhcpText.replace(dhcpText.find(R"("Baud": 9600)"), 12, R"("Baud": 1200)");
    row("DHCP 1 and a rate outside the list", dhcp, {}, dhcpText);

    // A port written " +5001 " is read as 5001, so surrounding blanks and a plus sign are
    // accepted. 17 is the length of the replaced member text. The unreadable serial heartbeat
    // interval is ignored because the heartbeat is off.
    std::string spaced = plain("UDPServer") + "}";
    spaced.replace(spaced.find(R"("LocalPort": 5000)"), 17, R"("LocalPort": 5001)");
    row("port with blanks and sign; heartbeat off ignores its interval",
        record("UDPServer", "SNC-100"), {s("LocalPort= +5001 "), s("SerialHeartBitCycle=abc")},
        spaced);

    // Emptying the device type removes the WiFi and modem members.
    row("device type emptied", record("UDPServer", "SNC-WiFi-LTE"), {s("DevType=")},
        plain("UDPServer") + "}");
    // The type match is case sensitive, so a lower-case type adds no WiFi or modem members either.
    row("device type in other letter case", record("UDPServer", "SNC-100"),
        {s("DevType=snc-wifi-lte")}, plain("UDPServer") + "}");
}

void ConfigCommandTest::command() {
    QFETCH(Json, record);
    QFETCH(QStringList, edits);
    QFETCH(QByteArray, expected);
    QFETCH(int, skippedLines);
    config::DeviceConfig c = filled(record);
    // Edits come after filling, so they override the record's values.
    edit(c, edits);

    const config::CommandResult result = c.command();
    // A successful build has text and reports no invalid value, even when guarded members were
    // dropped.
    QVERIFY(result.text);
    QVERIFY(result.invalid.empty());
    QCOMPARE(QByteArray::fromStdString(*result.text), expected);

    const QStringList printed = lines(result);
    // The printed lines are the diagnostics for dropped members, then the command with secrets
    // masked, then its length in bytes. A row with one skipped member therefore expects three
    // lines.
    QCOMPARE(printed.size(), skippedLines + 2);
    QCOMPARE(printed[skippedLines], masked(QString::fromLatin1(expected)));
    QCOMPARE(printed[skippedLines + 1], QString::number(expected.size()));
}

// A failed conversion outside the guarded members fails the whole build: no text, no line, and
// the one value that failed.
void ConfigCommandTest::failedConversionsSendNothing_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("edits");
    // An empty port is not a guarded member, so unlike an empty RespTimeout it fails the whole
    // build.
    QTest::newRow("empty local port") << s("UDPServer") << QStringList{s("LocalPort=")};
    QTest::newRow("fraction as remote port") << s("UDPServer") << QStringList{s("RemotePort=1.5")};
    QTest::newRow("blank inside a number") << s("UDPServer") << QStringList{s("ByteTimeout=1 0")};
    QTest::newRow("two signs") << s("UDPServer") << QStringList{s("NetIdleReboot=+-1")};
    QTest::newRow("rate not a number") << s("UDPServer") << QStringList{s("Baud=fast")};
    QTest::newRow("stop bits 1.25") << s("UDPServer") << QStringList{s("StopBit=1.25")};
    // With the serial heartbeat on, the same "abc" interval that the command table ignores now
    // fails the build.
    QTest::newRow("serial heartbeat on, letters in interval")
        << s("UDPServer") << QStringList{s("SerialHeartBitEnable=1"), s("SerialHeartBitCycle=abc")};
    QTest::newRow("net heartbeat on, empty interval")
        << s("TCPClient") << QStringList{s("NetHeartBitEnable=1"), s("NetHeartBitCycle=")};
}

void ConfigCommandTest::failedConversionsSendNothing() {
    QFETCH(QString, mode);
    QFETCH(QStringList, edits);
    // The SNC-WiFi type makes WiFi members present, and each row's single failure comes from its
    // edits alone.
    config::DeviceConfig c = filled(record(mode.toStdString(), "SNC-WiFi"));
    edit(c, edits);
    const config::CommandResult result = c.command();
    QVERIFY(!result.text);
    // There is exactly one invalid value and no lines at all: a failed build prints neither
    // diagnostics nor the command.
    QCOMPARE(result.invalid.size(), std::size_t(1));
    QCOMPARE(lines(result), QStringList());
}

// Addresses and ports a device could not live with fail the build like a failed conversion, and
// name their member; with DHCP on the static addresses are not the device's concern.
void ConfigCommandTest::addressesAndPorts_data() {
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<QString>("failing"); // the member named by the failure; empty: built
    QTest::addColumn<QString>("sent");    // with "failing" empty: a part of the command
    // ok rows expect a build whose text contains sent, and bad rows expect a failure naming key.
    const auto ok = [](const char* name, QStringList edits, const char* sent) {
        QTest::newRow(name) << edits << QString() << s(sent);
    };
    const auto bad = [](const char* name, QStringList edits, const char* key) {
        QTest::newRow(name) << edits << s(key) << QString();
    };
    // With DHCP on, LocalIP, Gateway and NetMask are sent as given, even values the rows below
    // reject. DNS is still checked, as the DNS-with-DHCP row shows.
    ok("DHCP on: static addresses as they stand",
       {s("DHCP=1"), s("LocalIP=999.1.1"), s("Gateway="), s("NetMask=255.0.255.0")},
       R"("LocalIP": "999.1.1", "LocalPort": 5000, "Gateway": "", "NetMask": "255.0.255.0")");
    // An empty DNS is accepted, whereas an empty Gateway fails.
    ok("empty DNS", {s("DNS=")}, R"("DNS": "")");
    ok("host name as remote host", {s("RemoteHost=gw-7.plant.example")},
       R"("RemoteHost": "gw-7.plant.example")");
    // Both 0 and 65535 are accepted; the row checks only the LocalPort text.
    ok("ports at both ends", {s("LocalPort=0"), s("RemotePort=65535")}, R"("LocalPort": 0)");
    ok("mask of one host", {s("NetMask=255.255.255.255")}, R"("NetMask": "255.255.255.255")");
    ok("mask of everything", {s("NetMask=0.0.0.0")}, R"("NetMask": "0.0.0.0")");
    // An address must be exact: four parts, each at most 255, no leading zero and no surrounding
    // blanks.
    bad("short address", {s("LocalIP=999.1.1")}, "LocalIP");
    bad("three parts", {s("LocalIP=192.168.1")}, "LocalIP");
    bad("part beyond 255", {s("LocalIP=192.168.1.256")}, "LocalIP");
    bad("leading zero", {s("LocalIP=192.168.01.50")}, "LocalIP");
    bad("blank around address", {s("LocalIP= 192.168.1.50")}, "LocalIP");
    bad("empty gateway", {s("Gateway=")}, "Gateway");
    bad("gateway a name", {s("Gateway=router")}, "Gateway");
    bad("mask with a hole", {s("NetMask=255.0.255.0")}, "NetMask");
    bad("mask as prefix length", {s("NetMask=24")}, "NetMask");
    bad("DNS short", {s("DNS=8.8.8")}, "DNS");
    bad("DNS with DHCP on", {s("DHCP=1"), s("DNS=dns")}, "DNS");
    // A remote host may be a name, but any whitespace fails it, whether a blank, a tab, an
    // ideographic space or a line end.
    bad("remote host with a blank", {s("RemoteHost=gw 7")}, "RemoteHost");
    bad("remote host with a tab", {s("RemoteHost=gw\t7")}, "RemoteHost");
    bad("remote host with an ideographic space", {s("RemoteHost=gw\u30007")}, "RemoteHost");
    bad("remote host with a line end", {s("RemoteHost=gw7\n")}, "RemoteHost");
    // Ports outside 0 to 65535 fail.
    bad("local port beyond 65535", {s("LocalPort=65536")}, "LocalPort");
    bad("negative local port", {s("LocalPort=-1")}, "LocalPort");
    bad("remote port beyond 65535", {s("RemotePort=70000")}, "RemotePort");
}

void ConfigCommandTest::addressesAndPorts() {
    QFETCH(QStringList, edits);
    QFETCH(QString, failing);
    QFETCH(QString, sent);
    // Every row starts from UDPServer on SNC-100, so only the address and port members and the
    // edits decide the outcome.
    config::DeviceConfig c = filled(record("UDPServer", "SNC-100"));
    edit(c, edits);
    const config::CommandResult result = c.command();
    if (failing.isEmpty()) {
        QVERIFY(result.text);
        // On failure the message shows the whole command text.
        QVERIFY2(QString::fromStdString(*result.text).contains(sent), result.text->c_str());
        return;
    }
    QVERIFY(!result.text);
    QCOMPARE(result.invalid.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(result.invalid[0].key), failing);
    // The failure text starts with the member's name followed by a blank.
    QVERIFY2(QString::fromStdString(result.invalid[0].what).startsWith(failing + QLatin1Char(' ')),
             result.invalid[0].what.c_str());
    QCOMPARE(lines(result), QStringList());
}

QTEST_MAIN(ConfigCommandTest)
#include "test_config_command.moc"
