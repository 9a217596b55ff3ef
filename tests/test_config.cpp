// The device configuration on its own, without widgets: what a fill comes to, the enable rules
// and the hex checks.

#include "config/deviceconfig.h"
#include "protocol/workmodes.h"
#include "test_form_records.h"

#include <QtTest>

#include <algorithm>
#include <set>

Q_DECLARE_METATYPE(protocol::Json)

namespace {

QString s(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The keys the work mode decides, in the column order of the rows below.
const std::vector<std::string> workModeKeys = {
    "RawOnly",           "UserName",         "Password",     "RemoteHost",
    "RemotePort",        "RespTimeout",      "ClientNO",     "NetHeartBit",
    "NetHeartBitEnable", "NetHeartBitCycle", "RegPkgDefine", "RegPkgOPT"};

// The enabled states of `keys` as a string of 'E' and 'D'.
QString states(const config::DeviceConfig& c, const std::vector<std::string>& keys) {
    QString out;
    for (const std::string& key : keys)
        out += c.isEnabled(key) ? QLatin1Char('E') : QLatin1Char('D');
    return out;
}

std::vector<std::string> allKeys() {
    std::vector<std::string> out;
    for (const config::KeyDef& def : config::keyDefs())
        out.push_back(def.key);
    return out;
}

QStringList lines(const std::vector<std::string>& from) {
    QStringList out;
    for (const std::string& line : from)
        out << QString::fromStdString(line);
    return out;
}

// A configuration whose work mode `mode` has been picked.
config::DeviceConfig afterPick(const std::string& mode) {
    config::DeviceConfig c;
    c.setText("WorkMode", mode);
    c.applyRule("WorkMode");
    return c;
}

QString pairs(int n) {
    return QStringLiteral("a1").repeated(n);
}

} // namespace

class ConfigTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void keysAreUniqueAndCoverTheMessages();
    void fillOutcome_data();
    void fillOutcome();
    void workModeRule_data();
    void workModeRule();
    void unknownWorkModeChangesNothing_data();
    void unknownWorkModeChangesNothing();
    void flagRules_data();
    void flagRules();
    void refresh_data();
    void refresh();
    void refreshRunsTheFlagRules();
    void hexCheck_data();
    void hexCheck();
};

// Every key a command or a fill names is one of the configuration's, each listed once.
void ConfigTest::keysAreUniqueAndCoverTheMessages() {
    std::set<std::string> seen;
    for (const config::KeyDef& def : config::keyDefs())
        QVERIFY2(seen.insert(def.key).second, def.key.c_str());
    std::vector<std::string_view> named;
    for (const auto* keys :
         {&protocol::commonKeys(), &protocol::wifiGroup().keys, &protocol::wifiGroup().reportedOnly,
          &protocol::modemGroup().keys, &protocol::modemGroup().reportedOnly})
        for (const protocol::MessageKey& k : *keys)
            named.push_back(k.key);
    for (const protocol::WorkMode& mode : protocol::workModes()) {
        for (const protocol::MessageKey& k : mode.keys)
            named.push_back(k.key);
        for (const protocol::FillStep& step : protocol::fillSteps(mode))
            named.push_back(step.key);
        named.insert(named.end(), mode.enables.begin(), mode.enables.end());
    }
    named.insert(named.end(), protocol::modeKeys().begin(), protocol::modeKeys().end());
    for (std::string_view key : named)
        QVERIFY2(config::findKey(key), std::string(key).c_str());
}

// What a fill says about itself: whether it went through, whether it is complete, its lines.
void ConfigTest::fillOutcome_data() {
    using formrecords::record;
    QTest::addColumn<protocol::Json>("record");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("failure");   // a pattern; empty when the fill ran to its end
    QTest::addColumn<QStringList>("lines"); // patterns, one for each line in order

    QTest::newRow("whole record") << record("MQTT", "SNC-WiFi-LTE") << true << QString()
                                  << QStringList();
    protocol::Json noDns = record("UDPServer", "SNC-100");
    noDns.erase("DNS");
    // The basic values are guarded as a whole: those after "DNS" are not shown.
    QTest::newRow("basic key missing")
        << noDns << false << QString() << QStringList{s("parameter error: .*DNS.*")};
    protocol::Json noMode = record("UDPServer", "SNC-WiFi");
    noMode.erase("WorkMode");
    QTest::newRow("work mode missing")
        << noMode << false << s(".*WorkMode.*") << QStringList{s("parameter error: .*WorkMode.*")};
    protocol::Json oldHttp = record("HTTPClient", "SNC-100");
    oldHttp.erase("HttpMethod");
    // Older firmware sends no HTTP settings: the rest of the optional run is skipped, once.
    QTest::newRow("optional key missing")
        << oldHttp << true << QString()
        << QStringList{s("optional parameter skipped: .*HttpMethod.*")};
    protocol::Json badFlag = record("VornCloud", "SNC-100");
    badFlag["RawOnly"] = 2;
    QTest::newRow("mode flag not a flag") << badFlag << false << s("RawOnly.*") << QStringList();
    protocol::Json unknown = record("UDPServer", "SNC-100");
    unknown["WorkMode"] = "Serial";
    QTest::newRow("unknown work mode") << unknown << true << QString() << QStringList{s("error")};
}

void ConfigTest::fillOutcome() {
    QFETCH(protocol::Json, record);
    QFETCH(bool, complete);
    QFETCH(QString, failure);
    QFETCH(QStringList, lines);
    config::DeviceConfig c;
    const config::FillResult result = c.fill(record);
    QCOMPARE(c.fillComplete(), complete);
    QCOMPARE(result.basicComplete, !lines.value(0).startsWith(s("parameter error")));
    QCOMPARE(result.failure.has_value(), !failure.isEmpty());
    if (result.failure)
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(failure))
                     .match(QString::fromStdString(*result.failure))
                     .hasMatch(),
                 result.failure->c_str());
    QCOMPARE(result.lines.size(), std::size_t(lines.size()));
    for (qsizetype i = 0; i < lines.size(); ++i)
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(lines[i]))
                     .match(QString::fromStdString(result.lines[std::size_t(i)]))
                     .hasMatch(),
                 result.lines[std::size_t(i)].c_str());
    // A fill starts the edits afresh.
    QVERIFY(!c.holdsEdits());
}

// Each row of the work-mode table, picked after each of the twelve modes, so that every cell is
// seen to be written whatever it was before.
void ConfigTest::workModeRule_data() {
    QTest::addColumn<QString>("expected");
    //                                 raw user pass rIP rPort resp clients hb hbOn hbCyc regDef reg
    QTest::newRow("VornCloud") << s("EEEDDEDDDDDD");
    QTest::newRow("TCPServer") << s("DDDDDDEDDDDD");
    // The response time-out is not part of a TCPClient command: disabled.
    QTest::newRow("TCPClient") << s("DDDEEDDEEEEE");
    QTest::newRow("UDPServer") << s("DDDEEDDDDDDD");
    QTest::newRow("UDPClient") << s("DDDEEDDEEEEE");
    QTest::newRow("HTTPClient") << s("DDDEEEDDDDDD");
    QTest::newRow("VSPD") << s("DEEEEDDDDDDD");
    QTest::newRow("ModbusTCP->RTU") << s("DDDDDEDDDDDD");
    QTest::newRow("ModbusTCP->ASCII") << s("DDDDDEDDDDDD");
    QTest::newRow("ModbusRTU->TCP") << s("DDDEEEDDDDDD");
    QTest::newRow("ModbusASCII->TCP") << s("DDDEEEDDDDDD");
    QTest::newRow("MQTT") << s("DEEEEDDDDDDD");
}

void ConfigTest::workModeRule() {
    QFETCH(QString, expected);
    const std::string mode = QTest::currentDataTag();
    for (const protocol::WorkMode& before : protocol::workModes()) {
        config::DeviceConfig c = afterPick(std::string(before.name));
        c.setText("RemoteHost", "10.0.0.9");
        c.setText("RemotePort", "4001");
        c.setText("WorkMode", mode);
        QCOMPARE(lines(c.applyRule("WorkMode")), QStringList());
        QCOMPARE(states(c, workModeKeys), expected);
        // Only the cloud mode writes the remote host and port, and disables them.
        if (mode == "VornCloud") {
            QCOMPARE(c.text("RemoteHost"), std::string(SNC_BROKER_HOST));
            QCOMPARE(c.text("RemotePort"), std::string("1883"));
        } else {
            QCOMPARE(c.text("RemoteHost"), std::string("10.0.0.9"));
            QCOMPARE(c.text("RemotePort"), std::string("4001"));
        }
    }
}

// A text outside the twelve names (a record can carry any) gives the line "error" and changes
// nothing.
void ConfigTest::unknownWorkModeChangesNothing_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("lower case") << s("vorncloud");
    QTest::newRow("empty") << QString();
    QTest::newRow("trailing blank") << s("MQTT ");
    QTest::newRow("other") << s("Serial");
}

void ConfigTest::unknownWorkModeChangesNothing() {
    QFETCH(QString, mode);
    for (const char* before : {"TCPClient", "VornCloud"}) {
        config::DeviceConfig c = afterPick(before);
        c.setText("RemoteHost", "10.0.0.9");
        const QString statesBefore = states(c, allKeys());
        c.setText("WorkMode", mode.toStdString());
        QCOMPARE(lines(c.applyRule("WorkMode")), QStringList{s("error")});
        QCOMPARE(states(c, allKeys()), statesBefore);
        QCOMPARE(c.text("RemoteHost"), std::string("10.0.0.9"));
        QCOMPARE(c.text("WorkMode"), mode.toStdString());
    }
}

// Each flag's rule, the flag on, off and on again from a fresh configuration: the keys it
// decides, and no other key.
void ConfigTest::flagRules_data() {
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("afterEach");
    QTest::newRow("DHCP") << QStringList{s("LocalIP"), s("Gateway"), s("NetMask")}
                          << QStringList{s("DDD"), s("EEE"), s("DDD")};
    // The reported WiFi and modem addresses are disabled by the rules but never enabled.
    QTest::newRow("WiFiEnable") << QStringList{s("WiFiIP"), s("WiFiMode"), s("WiFiSsid"),
                                               s("WiFiPass")}
                                << QStringList{s("EEEE"), s("DDDD"), s("DEEE")};
    QTest::newRow("ModemEnable") << QStringList{s("ModemIP"), s("ModemUser"), s("ModemPass"),
                                                s("ModemAPN"), s("ModemIMEI")}
                                 << QStringList{s("EEEEE"), s("DDDDD"), s("DEEED")};
    QTest::newRow("NetHeartBitEnable") << QStringList{s("NetHeartBit"), s("NetHeartBitCycle")}
                                       << QStringList{s("EE"), s("DD"), s("EE")};
    QTest::newRow("SerialHeartBitEnable")
        << QStringList{s("SerialHeartBit"), s("SerialHeartBitCycle")}
        << QStringList{s("EE"), s("DD"), s("EE")};
    QTest::newRow("GroupEnable") << QStringList{s("LocalGroup"), s("RemoteGroup")}
                                 << QStringList{s("EE"), s("DD"), s("EE")};
}

void ConfigTest::flagRules() {
    QFETCH(QStringList, keys);
    QFETCH(QStringList, afterEach);
    const std::string flag = QTest::currentDataTag();
    std::vector<std::string> decided, others;
    for (const QString& k : keys)
        decided.push_back(k.toStdString());
    for (const std::string& k : allKeys())
        if (std::find(decided.begin(), decided.end(), k) == decided.end())
            others.push_back(k);

    config::DeviceConfig c;
    QVERIFY(config::DeviceConfig::hasRule(flag));
    const QString before = states(c, others);
    for (int step = 0; step < 3; ++step) {
        c.setFlag(flag, step != 1);
        QCOMPARE(lines(c.applyRule(flag)), QStringList());
        QCOMPARE(states(c, decided), afterEach[step]);
    }
    QCOMPARE(states(c, others), before);
}

// The refresh runs the rules in order: the registration and heartbeat rules decide the keys that
// the work-mode row set before them. Each row runs from all five keys enabled (a fresh
// configuration) and from all five disabled.
void ConfigTest::refresh_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("regPkg");
    QTest::addColumn<bool>("heartbeat");
    QTest::addColumn<QString>("expected"); // RegPkgOPT RegPkgDefine, heartbeat flag, hex, cycle

    QTest::newRow("TCPServer, user packet")
        << s("TCPServer") << s("SendUserDefineBothTime") << false << s("DEDDD");
    QTest::newRow("HTTPClient, heartbeat on") << s("HTTPClient") << s("None") << true << s("DDDEE");
    QTest::newRow("TCPClient, all off") << s("TCPClient") << s("None") << false << s("EDEDD");
    QTest::newRow("UDPClient, all on")
        << s("UDPClient") << s("SendMACBothTime") << true << s("EEEEE");
    // An unknown mode leaves the list and the flag as they were: enabled here.
    QTest::newRow("unknown mode") << s("tcpclient") << s("SendMACOnconnected") << true
                                  << s("EDEEE");
}

void ConfigTest::refresh() {
    QFETCH(QString, mode);
    QFETCH(QString, regPkg);
    QFETCH(bool, heartbeat);
    QFETCH(QString, expected);
    const std::vector<std::string> watched = {"RegPkgOPT", "RegPkgDefine", "NetHeartBitEnable",
                                              "NetHeartBit", "NetHeartBitCycle"};
    config::DeviceConfig fresh;
    config::DeviceConfig allOff;
    allOff.setText("WorkMode", "TCPServer");
    allOff.refreshEnabled();
    QCOMPARE(states(allOff, watched), s("DDDDD"));
    for (config::DeviceConfig* c : {&fresh, &allOff}) {
        if (mode == s("tcpclient") && c == &allOff)
            continue; // the list and the flag would stay disabled
        c->setText("WorkMode", mode.toStdString());
        c->setText("RegPkgOPT", regPkg.toStdString());
        c->setFlag("NetHeartBitEnable", heartbeat);
        const std::vector<std::string> printed = c->refreshEnabled();
        QCOMPARE(states(*c, watched), expected);
        QCOMPARE(lines(printed), mode == s("tcpclient") ? QStringList{s("error")} : QStringList());
    }
}

void ConfigTest::refreshRunsTheFlagRules() {
    config::DeviceConfig c;
    c.setText("WorkMode", "MQTT");
    c.setFlag("DHCP", true);
    c.setFlag("SerialHeartBitEnable", true);
    // WiFi, modem and group flags stay off.
    c.refreshEnabled();
    QCOMPARE(
        states(c, {"LocalIP", "Gateway", "NetMask", "WiFiIP", "WiFiMode", "WiFiSsid", "WiFiPass",
                   "ModemIP", "ModemUser", "ModemPass", "ModemAPN", "ModemIMEI", "SerialHeartBit",
                   "SerialHeartBitCycle", "LocalGroup", "RemoteGroup", "UserName", "RemoteHost"}),
        s("DDDDDDDDDDDDEEDDEE"));
}

void ConfigTest::hexCheck_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("passes");
    QTest::addColumn<QString>("count"); // the second line, empty when none is due
    QTest::addColumn<bool>("told");     // the user is told what hex text is taken

    struct Key {
        const char* name;
        bool toldWhenTooLong;
    };
    for (const Key& k :
         {Key{"RegPkgDefine", true}, Key{"NetHeartBit", true}, Key{"SerialHeartBit", false}}) {
        const QString key = QString::fromLatin1(k.name);
        auto row = [&](const char* tag, const QString& text, bool passes, const QString& count,
                       bool told) {
            QTest::addRow("%s: %s", k.name, tag) << key << text << passes << count << told;
        };
        row("three pairs, single blanks", s("01 02 03"), true, s("3"), false);
        row("pairs together", s("0A0b0C"), true, s("3"), false);
        row("two blanks between pairs", s("01  ff"), true, s("2"), false);
        row("blanks before and after", s("  aB cD  "), true, s("2"), false);
        row("tab between pairs", s("01\t02"), true, s("2"), false);
        row("empty", QString(), true, s("0"), false);
        row("blanks only", s("   "), true, s("0"), false);
        row("pair split by a blank", s("0 1"), false, QString(), true);
        row("odd digit count", s("010"), false, QString(), true);
        row("letter beyond f", s("0g"), false, QString(), true);
        row("hex prefix", s("0x1F"), false, QString(), true);
        row("full-width digits", s("０１"), false, QString(), true);
        row("40 pairs", pairs(40), true, s("40"), false);
        row("40 pairs spaced", (pairs(20) + s(" ")).repeated(2), true, s("40"), false);
        row("41 pairs", pairs(41), false, s("41"), k.toldWhenTooLong);
        row("41 pairs, one not hex", pairs(40) + s("zz"), false, QString(), true);
    }
}

void ConfigTest::hexCheck() {
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(bool, passes);
    QFETCH(QString, count);
    QFETCH(bool, told);
    const std::string k = key.toStdString();
    QVERIFY(config::DeviceConfig::isHexKey(k));
    config::DeviceConfig c;
    c.setText(k, text.toStdString());

    const config::HexResult result = c.checkHex(k);
    QStringList expectedLines{s("do it ") + text};
    if (!count.isEmpty())
        expectedLines << count;
    QCOMPARE(lines(result.lines), expectedLines);
    // Accepted text stays exactly as it was, blanks and letter case included.
    QCOMPARE(QString::fromStdString(c.text(k)), passes ? text : QString());
    using V = config::HexResult::Verdict;
    QCOMPARE(result.verdict, passes ? V::Valid : told ? V::Rejected : V::RejectedSilently);
}

QTEST_MAIN(ConfigTest)
#include "test_config.moc"
