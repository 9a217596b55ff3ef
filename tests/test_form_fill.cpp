// Filling the form from a device record: what each key shows, the WiFi and modem groups by
// device type, the refresh at the end, and the failures that stop or do not stop a fill.

#include "test_form_records.h"
#include "test_form_support.h"

using formrecords::Json;
using formrecords::record;

namespace {

QString s(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// What a field shows: text of a text field or list, "1"/"0" for a check box.
QString shown(const FormFixture& f, const QString& name) {
    QWidget* w = f.w.findChild<QWidget*>(name);
    if (auto* box = qobject_cast<QCheckBox*>(w))
        return box->isChecked() ? s("1") : s("0");
    if (auto* list = qobject_cast<form::ChoiceBox*>(w))
        return list->text();
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text();
    return s("<missing>");
}

// Every field's value and state, to compare whole forms.
QStringList snapshot(const FormFixture& f) {
    QStringList out;
    for (QWidget* w : f.w.findChildren<QWidget*>()) {
        if ((qobject_cast<QLineEdit*>(w) || qobject_cast<QCheckBox*>(w) ||
             qobject_cast<QComboBox*>(w)) &&
            w->objectName().startsWith(s("dev")))
            out << w->objectName() + s("=") + shown(f, w->objectName()) +
                       (w->isEnabled() ? s(" E") : s(" D"));
    }
    return out;
}

Json without(Json r, const char* key) {
    r.erase(key);
    return r;
}

} // namespace

class FormFillTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void everyKeyShown_data();
    void everyKeyShown();
    void missingBasicKeyShowsOneBoxAndGoesOn();
    void missingWorkModeEndsTheFill();
    void tcpClientWithoutHeartbeatTextEndsTheFill();
    void httpSettingsAreOptional_data();
    void httpSettingsAreOptional();
    void deviceTypes_data();
    void deviceTypes();
    void cloudModeShowsBroker();
    void checkBoxTakesOnlyFlags();
    void registryCopyFillsTheSame();
};

// An MQTT device with WiFi and LTE: each field shows its key's value, and the refresh leaves
// these states. "DHCP" comes as 1, "Baud" is not among the options, "StopBit" is 1.5 and
// "RemotePort" is a string of digits.
void FormFillTest::everyKeyShown_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("enabled");
    auto row = [](const char* field, const char* value, bool enabled) {
        QTest::newRow(field) << s(value) << enabled;
    };
    row("devID", "D-0001", false);
    row("devMAC", "AA:BB:CC:DD:EE:01", true);
    row("devSoftVer", "1.2", false);
    row("devHardVer", "3.4", false);
    row("devType", "SNC-WiFi-LTE", false);
    row("devDhcpEnableCheck", "1", true);
    row("devWorkMode", "MQTT", true);
    row("devDns", "8.8.8.8", true);
    row("devLocalIP", "192.168.1.50", false);
    row("devLocalPort", "5000", true);
    row("devGatewayIP", "192.168.1.1", false);
    row("devNetMask", "255.255.255.0", false);
    row("devRemoteIP", "10.1.1.1", true);
    row("devRemotePort", "6000", true);
    row("devSerialBaud", "1200", true);
    row("devSerialDataBit", "8", true);
    row("devSerialStopBit", "1.5", true);
    row("devSerialParity", "Even", true);
    row("devSerialFlowCtrl", "None", true);
    row("devSerialByteTimeOut", "4", true);
    row("devSerialHeartbitEnableCheck", "0", true);
    row("devSerialHeartbit", "AA bb 01", false);
    row("devSerialHeartbitPerield", "1000", false);
    row("devSerialTimeoutReboot", "300", true);
    row("devNetTimeoutReboot", "600", true);
    row("devCloudUser", "mqtt-user", true);
    row("devCloudPass", "mqtt-secret", true);
    row("devRawOnlyEnableCheck", "0", false);
    row("devMQTTCCleanSessionCheck", "1", true);
    row("devMQTTCKeepAlive", "120", true);
    row("devMQTTCPublishTopic", "up", true);
    row("devMQTTCPublishQOS", "QOS1", true);
    row("devMQTTCPublishRetainCheck", "0", true);
    row("devMQTTCSubTopic", "down", true);
    row("devMQTTCSubQOS", "QOS2", true);
    row("devMQTTCLastWillTopic", "will", true);
    row("devMQTTCLastWillQOS", "QOS0", true);
    row("devMQTTCLastWillRetainCheck", "1", true);
    row("devMQTTCLastWill", "gone", true);
    row("devWiFiEnableCheck", "1", true);
    row("devWiFiMode", "AccessPoint", true);
    row("devWiFiSsid", "plant-7", true);
    row("devWiFiPassword", "wifi-secret", true);
    row("devWiFiIp", "192.168.4.1", false);
    row("devModemEnableCheck", "1", true);
    row("devAPN", "internet", true);
    row("devModemUser", "apn-user", true);
    row("devModemPassword", "modem-secret", true);
    row("devModemIp", "10.64.0.9", false);
    row("devModemIMEI", "356938035643809", false);
    row("devICCID", "8986001234567890123", false);
    // Fields of other modes keep their start-up values; the rules set their states.
    row("devTCPSeverNo", "", false);
    row("devSerialRespTimeOut", "", false);
    row("devNetHeartbitEnableCheck", "0", false);
    row("devNetHeartbit", "", false);
    row("devRegPkg", "None", false);
    row("devRegPkgDefine", "", false);
    row("devGroupEnableCheck", "0", true);
    row("devLocalGroup", "", false);
    row("devHttpMethod", "GET", true);
    row("devUpgradeMajorVersion", "0", true);
}

void FormFillTest::everyKeyShown() {
    QFETCH(QString, value);
    QFETCH(bool, enabled);
    const QString field = QString::fromLatin1(QTest::currentDataTag());
    FormFixture f;
    Json r = record("MQTT", "SNC-WiFi-LTE");
    r["DHCP"] = 1;
    r["Baud"] = 1200;
    r["StopBit"] = 1.5;
    r["RemotePort"] = "6000";
    DiagCapture out;
    f.w.form().showRecord(r);
    QVERIFY2(f.w.findChild<QWidget*>(field), qPrintable(s("missing widget: ") + field));
    QCOMPARE(shown(f, field), value);
    QCOMPARE(f.w.findChild<QWidget*>(field)->isEnabled(), enabled);
    QCOMPARE(out.lines(), QStringList());
    QCOMPARE(f.boxes.boxes.size(), 0);
}

// A record without "SoftVer": the rows before it are written, the later rows of the first step
// keep the previous device's values, one box, and the other steps still run.
void FormFillTest::missingBasicKeyShowsOneBoxAndGoesOn() {
    FormFixture f;
    f.w.form().showRecord(record("UDPServer", "SNC-100"));
    Json next = without(record("TCPServer", "SNC-100"), "SoftVer");
    next["DevID"] = "D-0002";
    next["MACAddr"] = "AA:BB:CC:DD:EE:02";
    next["HardVer"] = "9.9";
    next["LocalIP"] = "192.168.1.77";
    next["ClientNO"] = 9;
    DiagCapture out;
    f.w.form().showRecord(next);

    QCOMPARE(f.text("devID"), s("D-0002"));
    QCOMPARE(f.text("devMAC"), s("AA:BB:CC:DD:EE:02"));
    QCOMPARE(f.text("devSoftVer"), s("1.2"));
    QCOMPARE(f.text("devHardVer"), s("3.4"));
    QCOMPARE(f.text("devLocalIP"), s("192.168.1.50"));
    QCOMPARE(f.w.form().fields().choice("devWorkMode").text(), s("UDPServer"));
    QVERIFY(!f.widget("devSoftVer")->isEnabled());
    // Step 2 follows the record's mode; the refresh the mode the list still shows.
    QCOMPARE(f.text("devTCPSeverNo"), s("9"));
    QVERIFY(!f.widget("devTCPSeverNo")->isEnabled());
    QVERIFY(f.widget("devRemoteIP")->isEnabled());

    QCOMPARE(f.boxes.boxes.size(), 1);
    QCOMPARE(f.boxes.boxes[0].title, s("错误"));
    QCOMPARE(f.boxes.boxes[0].text, s("参数错误"));
    QCOMPARE(out.lines().size(), 1);
    QVERIFY2(out.lines()[0].contains(s("SoftVer")), qPrintable(out.lines()[0]));
}

// Without "WorkMode" the box is shown, then the fill stops: the WiFi and modem groups and the
// enabled states stay as they were, and the failure goes to the caller.
void FormFillTest::missingWorkModeEndsTheFill() {
    FormFixture f;
    f.w.form().showRecord(record("UDPServer", "SNC-WiFi"));
    // Rows after the work mode, and the WiFi group, would be written again by a fill that went on.
    f.w.form().fields().text("devLocalIP").set(s("stale"));
    f.w.form().fields().text("devWiFiSsid").set(s("stale"));
    // WiFi off by the user's click: its fields disabled.
    qobject_cast<QCheckBox*>(f.widget("devWiFiEnableCheck"))->click();
    QVERIFY(!f.widget("devWiFiSsid")->isEnabled());
    const QStringList before = snapshot(f);
    Json next = without(record("TCPServer", "SNC-WiFi"), "WorkMode");
    next["LocalIP"] = "192.168.1.99";
    QVERIFY(f.w.form().showRecord(next));
    QCOMPARE(f.boxes.boxes.size(), 1);
    QCOMPARE(f.boxes.boxes[0].text, s("参数错误"));
    QCOMPARE(snapshot(f), before);
}

void FormFillTest::tcpClientWithoutHeartbeatTextEndsTheFill() {
    FormFixture f;
    Json r = without(record("TCPClient", "SNC-WiFi"), "NetHeartBit");
    r["NetHeartBitEnable"] = true;
    QVERIFY(f.w.form().showRecord(r));
    QCOMPARE(f.w.form().fields().check("devNetHeartbitEnableCheck").get(), 1);
    QCOMPARE(f.text("devNetHeartbitCycle"), QString());
    QCOMPARE(f.w.form().fields().choice("devRegPkg").text(), s("None"));
    QCOMPARE(f.text("devWiFiSsid"), QString()); // step 3 did not run
    QCOMPARE(f.boxes.boxes.size(), 0);
}

// A failure among the four HTTP settings skips the rest of them with one line; the fill goes on.
void FormFillTest::httpSettingsAreOptional_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("expected"); // method, header removal, header, URL
    QTest::newRow("no HttpUrl") << s("HttpUrl")
                                << QStringList{s("POST"), s("1"), s("X-Id: 1"), s("old url")};
    QTest::newRow("no HttpMethod")
        << s("HttpMethod") << QStringList{s("GET"), s("0"), s("old header"), s("old url")};
    QTest::newRow("HttpHeaderDel not a flag")
        << s("HttpHeaderDel") << QStringList{s("POST"), s("0"), s("old header"), s("old url")};
}

void FormFillTest::httpSettingsAreOptional() {
    QFETCH(QString, change);
    QFETCH(QStringList, expected);
    FormFixture f;
    f.w.form().fields().text("devUrlHttpc").set(s("old url"));
    f.w.form().fields().text("devHeaderHttpc").set(s("old header"));
    Json r = record("HTTPClient", "SNC-100");
    if (change == s("HttpHeaderDel"))
        r["HttpHeaderDel"] = "yes";
    else
        r.erase(change.toStdString());
    DiagCapture out;
    f.w.form().showRecord(r);

    QCOMPARE((QStringList{shown(f, s("devHttpMethod")), shown(f, s("devHttpcHeaderDelCheck")),
                          shown(f, s("devHeaderHttpc")), shown(f, s("devUrlHttpc"))}),
             expected);
    QCOMPARE(out.lines().size(), 1);
    QVERIFY2(out.lines()[0].contains(change), qPrintable(out.lines()[0]));
    QCOMPARE(f.boxes.boxes.size(), 0);
    // Steps 3 to 5 ran.
    QVERIFY(!f.widget("devWiFiSsid")->isEnabled());
    QCOMPARE(f.text("devSerialRespTimeOut"), s("2500"));
    QVERIFY(f.widget("devSerialRespTimeOut")->isEnabled());
}

void FormFillTest::deviceTypes_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("wifi");
    QTest::addColumn<bool>("modem");
    QTest::newRow("neither") << s("SNC-100") << false << false;
    QTest::newRow("WiFi") << s("SNC-WiFi") << true << false;
    QTest::newRow("LTE") << s("SNC-LTE") << false << true;
    QTest::newRow("CAT") << s("SNC-CAT1") << false << true;
    QTest::newRow("GPRS") << s("GPRS-2") << false << true;
    QTest::newRow("WiFi and CAT") << s("SNC-WiFi-CAT") << true << true;
    QTest::newRow("other letter case") << s("snc-wifi-lte") << false << false;
}

void FormFillTest::deviceTypes() {
    QFETCH(QString, type);
    QFETCH(bool, wifi);
    QFETCH(bool, modem);
    FormFixture f;
    f.w.form().showRecord(record("UDPServer", "SNC-WiFi-LTE"));
    for (const char* name :
         {"devWiFiSsid", "devWiFiPassword", "devWiFiIp", "devModemUser", "devModemPassword",
          "devAPN", "devModemIp", "devModemIMEI", "devICCID"})
        f.w.form().fields().text(name).set(s("stale"));

    f.w.form().showRecord(record("UDPServer", type.toStdString()));

    const QStringList wifiFields = {s("devWiFiEnableCheck"), s("devWiFiMode"), s("devWiFiSsid"),
                                    s("devWiFiPassword"), s("devWiFiIp")};
    QStringList wifiShown;
    for (const QString& name : wifiFields)
        wifiShown << shown(f, name);
    if (wifi) {
        QCOMPARE(wifiShown, (QStringList{s("1"), s("AccessPoint"), s("plant-7"), s("wifi-secret"),
                                         s("192.168.4.1")}));
        QCOMPARE(states(f, wifiFields), s("EEEED"));
    } else {
        QCOMPARE(wifiShown, (QStringList{s("0"), s(""), s(""), s(""), s("")}));
        QCOMPARE(f.w.form().fields().choice("devWiFiMode").currentIndex(), -1);
        QCOMPARE(states(f, wifiFields), s("DDDDD"));
    }

    const QStringList modemFields = {
        s("devModemEnableCheck"), s("devModemUser"), s("devModemPassword"), s("devAPN"),
        s("devModemIp"),          s("devModemIMEI"), s("devICCID")};
    QStringList modemShown;
    for (const QString& name : modemFields)
        modemShown << shown(f, name);
    if (modem) {
        QCOMPARE(modemShown,
                 (QStringList{s("1"), s("apn-user"), s("modem-secret"), s("internet"),
                              s("10.64.0.9"), s("356938035643809"), s("8986001234567890123")}));
        QCOMPARE(states(f, modemFields), s("EEEEDDD"));
    } else {
        QCOMPARE(modemShown, (QStringList{s("0"), s(""), s(""), s(""), s(""), s(""), s("")}));
        QCOMPARE(states(f, modemFields), s("DDDDDDD"));
    }
}

// The cloud mode always shows the broker, whatever the record says; groups that are off are
// shown disabled.
void FormFillTest::cloudModeShowsBroker() {
    FormFixture f;
    f.w.form().showRecord(record("VornCloud", "SNC-100"));
    QCOMPARE(f.text("devRemoteIP"), s(SNC_BROKER_HOST));
    QCOMPARE(f.text("devRemotePort"), s("1883"));
    QCOMPARE(states(f, {s("devRemoteIP"), s("devRemotePort")}), s("DD"));
    QCOMPARE(f.text("devLocalGroup"), s("G1"));
    QCOMPARE(f.text("devRemoteGroup"), s("G2"));
    QCOMPARE(states(f, {s("devLocalGroup"), s("devRemoteGroup"), s("devGroupEnableCheck")}),
             s("DDE"));
    QCOMPARE(f.w.form().fields().check("devRawOnlyEnableCheck").get(), 1);
    QCOMPARE(f.text("devCloudPass"), s("cloud-secret"));

    Json on = record("VSPD", "SNC-100");
    on["GroupEnable"] = true;
    f.w.form().showRecord(on);
    QCOMPARE(states(f, {s("devLocalGroup"), s("devRemoteGroup")}), s("EE"));
    QCOMPARE(f.text("devRemoteIP"), s("10.1.1.1"));
}

// A check box holds a flag only: another value fails its write, in the first step with the box,
// in the mode step as a failure of the whole fill.
void FormFillTest::checkBoxTakesOnlyFlags() {
    FormFixture f;
    Json r = record("VornCloud", "SNC-100");
    r["DHCP"] = "yes";
    DiagCapture out;
    f.w.form().showRecord(r);
    QCOMPARE(f.w.form().fields().check("devDhcpEnableCheck").get(), 0);
    QCOMPARE(f.w.form().fields().choice("devWorkMode").text(),
             s("VornCloud")); // not reached: start-up
    QCOMPARE(f.text("devDns"), QString());
    QCOMPARE(f.boxes.boxes.size(), 1);
    QVERIFY(out.lines().value(0).contains(s("DHCP")));

    Json bad = record("VornCloud", "SNC-100");
    bad["RawOnly"] = 2;
    f.w.form().fields().check("devRawOnlyEnableCheck").set(0);
    QVERIFY(f.w.form().showRecord(bad));
    QCOMPARE(f.w.form().fields().check("devRawOnlyEnableCheck").get(), 0);
    QCOMPARE(f.boxes.boxes.size(), 1);
}

void FormFillTest::registryCopyFillsTheSame() {
    const Json fresh = record("TCPClient", "SNC-WiFi-CAT");
    Json copy = fresh;
    copy["addr"] = Json::array({"192.168.1.50", 53000});
    FormFixture a;
    FormFixture b;
    a.w.form().showRecord(fresh);
    b.w.form().showRecord(copy);
    QCOMPARE(snapshot(b), snapshot(a));
    QCOMPARE(a.boxes.boxes.size() + b.boxes.boxes.size(), 0);
}

QTEST_MAIN(FormFillTest)
#include "test_form_fill.moc"
