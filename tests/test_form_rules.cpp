// The enable rules through the widgets: work mode and registration picks and the six check boxes
// run the configuration's rules and show their states. The rules' own tables are in test_config.

#include "test_form_support.h"

namespace {

// Wraps UTF-8 literals so the tables below stay short.
QString s(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The fields the work mode decides, in the column order of the rows below.
const QStringList workModeFields = {
    s("devRawOnlyEnableCheck"), s("devCloudUser"),    s("devCloudPass"),
    s("devRemoteIP"),           s("devRemotePort"),   s("devSerialRespTimeOut"),
    s("devTCPSeverNo"),         s("devNetHeartbit"),  s("devNetHeartbitEnableCheck"),
    s("devNetHeartbitCycle"),   s("devRegPkgDefine"), s("devRegPkg")};

// Every field of the form, to show that a rule leaves the others alone.
QStringList allFields(const FormFixture& f) {
    // Only line edits, check boxes and drop-down lists whose object names start with "dev" count;
    // labels, buttons and unnamed helpers are left out. Each test takes this list once and reuses
    // it, so two state strings built from it compare position by position.
    QStringList out;
    for (QWidget* w : f.w.findChildren<QWidget*>()) {
        if ((qobject_cast<QLineEdit*>(w) || qobject_cast<QCheckBox*>(w) ||
             qobject_cast<QComboBox*>(w)) &&
            w->objectName().startsWith(s("dev")))
            out << w->objectName();
    }
    return out;
}

// names[i] takes states[i]: 'E' enables the field and any other character disables it. states
// needs at least as many characters as names has entries.
void setStates(FormFixture& f, const QStringList& names, const QString& states) {
    for (qsizetype i = 0; i < names.size(); ++i)
        f.widget(qPrintable(names[i]))->setEnabled(states[i] == QLatin1Char('E'));
}

// Swaps 'E' and 'D' character by character, so "EDD" becomes "DEE"; any other character, such as
// '?', becomes 'E'.
QString opposite(const QString& states) {
    QString out = states;
    for (QChar& c : out)
        c = c == QLatin1Char('E') ? QLatin1Char('D') : QLatin1Char('E');
    return out;
}

void clickBox(FormFixture& f, const char* name) {
    auto* box = qobject_cast<QCheckBox*>(f.widget(name));
    QVERIFY2(box, name);
    // The click lands in the middle of the box, so it toggles the box the way a user click does
    // and sends the signals that the rules listen to.
    QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
}

} // namespace

// Each slot builds its own window through FormFixture, so no widget state carries from one test to
// the next.
class FormRulesTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void workModePick_data();
    void workModePick();
    void vornCloudWritesBrokerOnEveryPick();
    void regPkgPick_data();
    void regPkgPick();
    void otherListsAndBoxesRunNothing();
    void checkBoxRules_data();
    void checkBoxRules();
};

// Each row of the work-mode table, picked from the open list. Every dependent field starts in
// the state opposite to the row's, so each cell is seen to be written.
void FormRulesTest::workModePick_data() {
    // index is the entry's position in the list. The row tag must equal the entry text, which
    // workModePick checks.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("expected");
    //                                           raw user pass rIP rPort resp clients hb hbOn hbCyc
    //                                           regDef reg
    QTest::newRow("VornCloud") << 0 << s("EEEDDEDDDDDD");
    QTest::newRow("TCPServer") << 1 << s("DDDDDDEDDDDD");
    // The response time-out is not part of a TCPClient command: disabled.
    QTest::newRow("TCPClient") << 2 << s("DDDEEDDEEEEE");
    QTest::newRow("UDPServer") << 3 << s("DDDEEDDDDDDD");
    QTest::newRow("UDPClient") << 4 << s("DDDEEDDEEEEE");
    QTest::newRow("HTTPClient") << 5 << s("DDDEEEDDDDDD");
    QTest::newRow("VSPD") << 6 << s("DEEEEDDDDDDD");
    QTest::newRow("ModbusTCP->RTU") << 7 << s("DDDDDEDDDDDD");
    QTest::newRow("ModbusTCP->ASCII") << 8 << s("DDDDDEDDDDDD");
    QTest::newRow("ModbusRTU->TCP") << 9 << s("DDDEEEDDDDDD");
    QTest::newRow("ModbusASCII->TCP") << 10 << s("DDDEEEDDDDDD");
    QTest::newRow("MQTT") << 11 << s("DEEEEDDDDDDD");
}

void FormRulesTest::workModePick() {
    QFETCH(int, index);
    QFETCH(QString, expected);
    FormFixture f;
    SHOW_FORM(f);
    auto* list = qobject_cast<QComboBox*>(f.widget("devWorkMode"));
    QVERIFY2(list, "missing widget: devWorkMode");
    // Every dependent field starts in the state opposite to the expected one, so a rule that left
    // any cell untouched fails the compare.
    setStates(f, workModeFields, opposite(expected));
    // Text is set through the form's holders before the pick, to show that modes other than the
    // cloud one keep it.
    f.w.form().fields().text("devRemoteIP").set(s("10.0.0.9"));
    f.w.form().fields().text("devRemotePort").set(s("4001"));
    // DiagCapture collects diagnostic lines from here on, and the pick must produce none.
    DiagCapture out;

    pickEntry(list, index);
    // A failing check inside pickEntry only leaves pickEntry, so the test has to stop here itself.
    if (QTest::currentTestFailed())
        return;
    // Ties the row's index to the list order: if an entry moved, the shown text would not match
    // the tag.
    QCOMPARE(list->currentText(), QString::fromLatin1(QTest::currentDataTag()));
    QCOMPARE(states(f, workModeFields), expected);
    // Only the cloud mode writes the remote fields.
    if (index != 0) {
        QCOMPARE(f.text("devRemoteIP"), s("10.0.0.9"));
        QCOMPARE(f.text("devRemotePort"), s("4001"));
    }
    QCOMPARE(out.lines(), QStringList());
}

void FormRulesTest::vornCloudWritesBrokerOnEveryPick() {
    FormFixture f;
    SHOW_FORM(f);
    auto* list = qobject_cast<QComboBox*>(f.widget("devWorkMode"));
    QVERIFY2(list, "missing widget: devWorkMode");
    f.w.form().fields().text("devRemoteIP").set(s("10.0.0.9"));
    f.w.form().fields().text("devRemotePort").set(s("4001"));

    // "VornCloud" is the entry already shown: picking it still runs the rule.
    pickEntry(list, 0);
    // Picking the cloud mode overwrites the remote address with the broker host and the port with
    // 1883, then disables both fields.
    QCOMPARE(f.text("devRemoteIP"), s(SNC_BROKER_HOST));
    QCOMPARE(f.text("devRemotePort"), s("1883"));
    QCOMPARE(states(f, {s("devRemoteIP"), s("devRemotePort")}), s("DD"));

    pickEntry(list, 3); // UDPServer: enabled, the broker stays
    QCOMPARE(states(f, {s("devRemoteIP"), s("devRemotePort")}), s("EE"));
    QCOMPARE(f.text("devRemoteIP"), s(SNC_BROKER_HOST));
    // These are the user's own values. They show that the next cloud pick replaces filled fields
    // and does not only fill empty ones.
    f.w.form().fields().text("devRemoteIP").set(s("example.org"));
    f.w.form().fields().text("devRemotePort").set(s("80"));

    pickEntry(list, 0);
    QCOMPARE(f.text("devRemoteIP"), s(SNC_BROKER_HOST));
    QCOMPARE(f.text("devRemotePort"), s("1883"));
    QCOMPARE(states(f, {s("devRemoteIP"), s("devRemotePort")}), s("DD"));
}

void FormRulesTest::regPkgPick_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("defineEnabled");
    // Entries 0 to 2 disable the user-defined package field, and entries 3 to 6 enable it.
    QTest::newRow("None") << 0 << false;
    QTest::newRow("SendMACOnconnected") << 1 << false;
    QTest::newRow("SendMACBeforeEveryPkg") << 2 << false;
    QTest::newRow("SendMACBothTime") << 3 << true;
    QTest::newRow("SendUserDefineOnconnected") << 4 << true;
    QTest::newRow("SendUserDefineBeforeEveryPkg") << 5 << true;
    QTest::newRow("SendUserDefineBothTime") << 6 << true;
}

void FormRulesTest::regPkgPick() {
    QFETCH(int, index);
    QFETCH(bool, defineEnabled);
    FormFixture f;
    SHOW_FORM(f);
    auto* list = qobject_cast<QComboBox*>(f.widget("devRegPkg"));
    QVERIFY2(list, "missing widget: devRegPkg");
    QWidget* define = f.widget("devRegPkgDefine");
    QVERIFY2(define, "missing widget: devRegPkgDefine");
    // The field starts opposite to the expected state, so the pick must write it.
    define->setEnabled(!defineEnabled);
    // The negative look-ahead matches every name except exactly "devRegPkgDefine". The states of
    // all the other fields must survive the pick unchanged.
    const QStringList others = allFields(f).filter(QRegularExpression(s("^(?!devRegPkgDefine$)")));
    const QString before = states(f, others);

    pickEntry(list, index);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(list->currentText(), QString::fromLatin1(QTest::currentDataTag()));
    QCOMPARE(define->isEnabled(), defineEnabled);
    QCOMPARE(states(f, others), before);
}

// Lists and check boxes without a rule take the user's choice and change no state.
void FormRulesTest::otherListsAndBoxesRunNothing() {
    FormFixture f;
    SHOW_FORM(f);
    const QStringList fields = allFields(f);
    // A mixed pattern, so a list or box that ran the work-mode rule would flip some of these
    // fields and change the snapshot.
    setStates(f, workModeFields, s("EDEDEDEDEDED"));
    const QString before = states(f, fields);
    DiagCapture out;

    const std::pair<const char*, int> picks[] = {
        {"devSerialBaud", 1},      {"devSerialDataBit", 0},   {"devSerialStopBit", 1},
        {"devSerialParity", 2},    {"devSerialFlowCtrl", 2},  {"devWiFiMode", 1},
        {"devHttpMethod", 1},      {"devMQTTCPublishQOS", 2}, {"devMQTTCSubQOS", 1},
        {"devMQTTCLastWillQOS", 2}};
    for (const auto& [name, index] : picks) {
        auto* list = qobject_cast<QComboBox*>(f.widget(name));
        QVERIFY2(list, name);
        pickEntry(list, index);
        QVERIFY2(!QTest::currentTestFailed(), name);
        // Confirms that the pick took, so an unchanged state cannot come from a pick that did
        // nothing.
        QCOMPARE(list->currentIndex(), index);
    }
    for (const char* name :
         {"devRawOnlyEnableCheck", "devHttpcHeaderDelCheck", "devMQTTCCleanSessionCheck",
          "devMQTTCPublishRetainCheck", "devMQTTCLastWillRetainCheck"}) {
        clickBox(f, name);
        // Each box starts unchecked, so one click must leave it checked.
        QVERIFY2(qobject_cast<QCheckBox*>(f.widget(name))->isChecked(), name);
    }
    QCOMPARE(states(f, fields), before);
    QCOMPARE(out.lines(), QStringList());
}

// Three clicks on each rule's check box: checked, unchecked, checked again.
void FormRulesTest::checkBoxRules_data() {
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("afterClicks");

    // Each string gives the fields' states after the first, second and third click. The box starts
    // unchecked, so the clicks check, uncheck and check it. Here a checked DHCP box disables the
    // local address, gateway and mask, and an unchecked one enables them.
    QTest::newRow("devDhcpEnableCheck")
        << QStringList{s("devLocalIP"), s("devGatewayIP"), s("devNetMask")}
        << QStringList{s("DDD"), s("EEE"), s("DDD")};
    // The reported WiFi and modem addresses are disabled by the rules but never enabled.
    QTest::newRow("devWiFiEnableCheck")
        << QStringList{s("devWiFiIp"), s("devWiFiMode"), s("devWiFiSsid"), s("devWiFiPassword")}
        << QStringList{s("EEEE"), s("DDDD"), s("DEEE")};
    // The modem address and IMEI stay 'D' after the third click: unchecking disabled them, and
    // checking leaves them that way.
    QTest::newRow("devModemEnableCheck")
        << QStringList{s("devModemIp"), s("devModemUser"), s("devModemPassword"), s("devAPN"),
                       s("devModemIMEI")}
        << QStringList{s("EEEEE"), s("DDDDD"), s("DEEED")};
    QTest::newRow("devNetHeartbitEnableCheck")
        << QStringList{s("devNetHeartbit"), s("devNetHeartbitCycle")}
        << QStringList{s("EE"), s("DD"), s("EE")};
    QTest::newRow("devSerialHeartbitEnableCheck")
        << QStringList{s("devSerialHeartbit"), s("devSerialHeartbitPerield")}
        << QStringList{s("EE"), s("DD"), s("EE")};
    QTest::newRow("devGroupEnableCheck") << QStringList{s("devLocalGroup"), s("devRemoteGroup")}
                                         << QStringList{s("EE"), s("DD"), s("EE")};
}

void FormRulesTest::checkBoxRules() {
    QFETCH(QStringList, fields);
    QFETCH(QStringList, afterClicks);
    // The row tag is the check box's object name.
    const QByteArray name = QTest::currentDataTag();
    FormFixture f;
    SHOW_FORM(f);
    auto* box = qobject_cast<QCheckBox*>(f.widget(name.constData()));
    QVERIFY2(box, "missing check box");
    // For the DHCP row the pattern is "^(?!(devLocalIP|devGatewayIP|devNetMask)$)", which keeps
    // every field except exactly those three. The box itself stays in the list, so its own enabled
    // state is checked as well.
    const QStringList others =
        allFields(f).filter(QRegularExpression(s("^(?!(%1)$)").arg(fields.join(QLatin1Char('|')))));
    const QString before = states(f, others);

    // Both checks run after each click, so a rule that reacts only to checking or only to
    // unchecking fails on the click where it goes wrong.
    for (int click = 0; click < 3; ++click) {
        clickBox(f, name.constData());
        // click != 1 holds for the first and third click, giving checked, unchecked, checked.
        QCOMPARE(box->isChecked(), click != 1);
        QCOMPARE(states(f, fields), afterClicks[click]);
    }
    QCOMPARE(states(f, others), before);
}

// QTEST_MAIN creates a QApplication, which the widgets need.
QTEST_MAIN(FormRulesTest)
#include "test_form_rules.moc"
