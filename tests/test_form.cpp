// The two settings columns as built at start-up: every field, group and the button row, what
// the user can and cannot do with the lists, and how the form stretches.

#include "test_form_support.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

namespace {

// Expected items of the work-mode list, in order. catalogue compares the whole list item by item,
// so reordering either this table or the widget fails the row. The first item is also the list's
// start-up text.
const QStringList workModes = {QStringLiteral("VornCloud"),
                               QStringLiteral("TCPServer"),
                               QStringLiteral("TCPClient"),
                               QStringLiteral("UDPServer"),
                               QStringLiteral("UDPClient"),
                               QStringLiteral("HTTPClient"),
                               QStringLiteral("VSPD"),
                               QStringLiteral("ModbusTCP->RTU"),
                               QStringLiteral("ModbusTCP->ASCII"),
                               QStringLiteral("ModbusRTU->TCP"),
                               QStringLiteral("ModbusASCII->TCP"),
                               QStringLiteral("MQTT")};

// Expected items of the devRegPkg list, in order. The row for that list starts at "None", the
// first item.
const QStringList regPkgOptions = {QStringLiteral("None"),
                                   QStringLiteral("SendMACOnconnected"),
                                   QStringLiteral("SendMACBeforeEveryPkg"),
                                   QStringLiteral("SendMACBothTime"),
                                   QStringLiteral("SendUserDefineOnconnected"),
                                   QStringLiteral("SendUserDefineBeforeEveryPkg"),
                                   QStringLiteral("SendUserDefineBothTime")};

// Shared by the three QOS lists (publish, subscribe and last will). Each of them starts at "QOS0".
const QStringList qos = {QStringLiteral("QOS0"), QStringLiteral("QOS1"), QStringLiteral("QOS2")};

// Reads the literal as UTF-8, so the non-ASCII labels and titles in the tables compare equal to
// the texts the widgets show.
QString s(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace

// Each slot builds its own FormFixture, so no state carries from one test to the next. The _data
// slots give one row per widget, and the row's tag is that widget's object name, which the test
// reads back with currentDataTag.
class FormTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void catalogue_data();
    void catalogue();
    void groups_data();
    void groups();
    void buttonRow();
    void valuesWrittenByProgramRunNothing();
    void listsShowAnyText();
    void typingIntoListsChangesNothing();
    void maskedFieldsHoldClearText();
    void widening();
};

// One row per field: where it stands, what it is, and its state right after start-up.
void FormTest::catalogue_data() {
    // Column order here must match the order in which row pushes its values. labelName comes
    // fourth, although the row lambda takes it as its last argument.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("kind");  // text, masked, choice, check
    QTest::addColumn<QString>("label"); // label text, or the check box's own text
    QTest::addColumn<QString>("labelName");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("enabled");

    const QString text = QStringLiteral("text");
    const QString masked = QStringLiteral("masked");
    const QString choice = QStringLiteral("choice");
    const QString check = QStringLiteral("check");
    // Trailing defaults let most rows omit values: an empty initial text, no options, enabled, and
    // a derived label name. Read-only rows pass none and noOptions only so that they can reach the
    // enabled argument.
    auto row = [](const char* name, const char* line, const QString& kind, const char* label,
                  const QString& initial = {}, const QStringList& options = {}, bool enabled = true,
                  const char* labelName = nullptr) {
        const QString n = QString::fromLatin1(name);
        // Check boxes carry their own text, so they get no label name. Otherwise an explicit
        // labelName wins. Failing that, the name is "devLable" plus the field name without its
        // first three characters; for example "devMAC" gives mid(3) "MAC", so "devLableMAC".
        const QString ln = kind == QStringLiteral("check") ? QString()
                           : labelName                     ? QString::fromLatin1(labelName)
                                                           : QStringLiteral("devLable") + n.mid(3);
        // The field name becomes the data tag. catalogue recovers it from the tag rather than from
        // a column.
        QTest::newRow(name) << QString::fromLatin1(line) << kind << s(label) << ln << initial
                            << options << enabled;
    };
    // Empty placeholders used only to fill the initial and options positions ahead of the enabled
    // flag.
    const QString none;
    const QStringList noOptions;

    // 基本信息
    row("devID", "devInfoCol1Line1", text, "设备ID", none, noOptions, false);
    row("devMAC", "devInfoCol2Line1", text, "设备MAC地址");
    // The rows created with enabled false are exactly devID, devSoftVer, devHardVer, devType and
    // devICCID. This must stay in step with the createdDisabled list in
    // valuesWrittenByProgramRunNothing.
    row("devSoftVer", "devInfoCol1Line2", text, "软件版本", none, noOptions, false);
    row("devHardVer", "devInfoCol2Line2", text, "硬件版本", none, noOptions, false);
    row("devType", "devInfoCol1Line3", text, "设备型号", none, noOptions, false);
    // 工作模式
    row("devWorkMode", "devWorkModeFrameCol1Line1", choice, "工作模式", s("VornCloud"), workModes);
    row("devRawOnlyEnableCheck", "devWorkModeFrameCol2Line1", check, "仅透传");
    row("devCloudUser", "devWorkModeFrameCol1Line2", text, "用户名");
    // "masked" means catalogue expects Password echo mode. maskedFieldsHoldClearText checks this
    // same field.
    row("devCloudPass", "devWorkModeFrameCol2Line2", masked, "密码");
    // 本地参数
    row("devDhcpEnableCheck", "devLocalFrameCol1Line1", check, "自动获取IP");
    row("devDns", "devLocalFrameCol2Line1", text, "DNS地址");
    row("devLocalIP", "devLocalFrameCol1Line2", text, "本地IP");
    row("devLocalPort", "devLocalFrameCol2Line2", text, "本地端口");
    row("devGatewayIP", "devLocalFrameCol1Line3", text, "网关IP");
    row("devNetMask", "devLocalFrameCol2Line3", text, "子网掩码");
    // 远端参数
    row("devRemoteIP", "devRemoteFrameCol1Line1", text, "目标IP或域名");
    row("devRemotePort", "devRemoteFrameCol2Line1", text, "目标端口");
    // 串口参数
    row("devSerialBaud", "devSerialFrameCol1Line1", choice, "波特率", s("115200"),
        {s("2400"), s("4800"), s("9600"), s("57600"), s("115200")});
    row("devSerialDataBit", "devSerialFrameCol2Line1", choice, "数据位", s("8"),
        {s("7"), s("8"), s("9")});
    row("devSerialStopBit", "devSerialFrameCol1Line2", choice, "停止位", s("1"),
        {s("1"), s("1.5"), s("2")});
    row("devSerialParity", "devSerialFrameCol2Line2", choice, "校验位", s("None"),
        {s("None"), s("Odd"), s("Even"), s("Mark"), s("Space")});
    row("devSerialFlowCtrl", "devSerialFrameCol1Line3", choice, "流控制", s("None"),
        {s("None"), s("Hardware"), s("XonXoff")});
    // WiFi参数
    row("devWiFiEnableCheck", "devWiFiFrameCol1Line1", check, "启用WiFi");
    row("devWiFiMode", "devWiFiFrameCol2Line1", choice, "WiFi工作模式", s("Station"),
        {s("Station"), s("AccessPoint")});
    row("devWiFiSsid", "devWiFiFrameCol1Line2", text, "SSID");
    row("devWiFiPassword", "devWiFiFrameCol2Line2", masked, "PASSWORD");
    row("devWiFiIp", "devWiFiFrameCol1Line3", text, "IP地址");
    // Modem参数
    row("devModemEnableCheck", "devModemFrameCol1Line1", check, "启用Modem");
    row("devAPN", "devModemFrameCol2Line1", text, "APN");
    row("devModemUser", "devModemFrameCol1Line2", text, "用户名");
    row("devModemPassword", "devModemFrameCol2Line2", masked, "密码");
    row("devModemIp", "devModemFrameCol1Line3", text, "IP地址");
    row("devModemIMEI", "devModemFrameCol2Line3", text, "IMEI");
    row("devICCID", "devModemFrameCol1Line4", text, "ICCID", none, noOptions, false);
    // upgrade box
    row("devUpgradeMajorVersion", "devUpgradeVersionFrameLine1", text, "主版本号", s("0"));
    row("devUpgradeMinorVersion", "devUpgradeVersionFrameLine2", text, "次版本号", s("0"));
    // 注册包机制
    row("devRegPkg", "devExpandRegCfgCol1Line1", choice, "注册包", s("None"), regPkgOptions);
    row("devRegPkgDefine", "devExpandRegCfgCol1Line2", text, "自定义(hex)");
    // 网络心跳包机制
    row("devNetHeartbitEnableCheck", "devExpandNetHeartCfgCol1Line1", check, "启用心跳包");
    row("devNetHeartbit", "devExpandNetHeartCfgCol1Line2", text, "心跳包(hex)");
    row("devNetHeartbitCycle", "devExpandNetHeartCfgCol1Line3", text, "心跳间隔(ms)");
    // 最大客户端接入个数
    row("devTCPSeverNo", "devExpandMaxClientNoCfgCol1Line1", text, "客户端最大个数");
    // 串口扩展参数
    row("devSerialByteTimeOut", "devExpandSerialCfgCol1Line1", text, "帧间隔(字节)");
    row("devSerialHeartbitEnableCheck", "devExpandSerialCfgCol1Line2", check, "启用心跳包");
    row("devSerialHeartbit", "devExpandSerialCfgCol1Line3", text, "心跳包(hex)");
    row("devSerialHeartbitPerield", "devExpandSerialCfgCol1Line4", text, "心跳间隔(ms)");
    row("devSerialRespTimeOut", "devExpandSerialCfgCol1Line5", text, "响应超时(ms)");
    // 透传组
    row("devGroupEnableCheck", "devGroupFrameCfgCol1Line1", check, "启用透传组");
    row("devLocalGroup", "devGroupFrameCfgCol1Line2", text, "本地透传组");
    row("devRemoteGroup", "devGroupFrameCfgCol1Line3", text, "目标透传组");
    // 异常重启机制
    row("devSerialTimeoutReboot", "devExpandAutoRebootCfgCol1Line1", text,
        "串口空闲超时重启（秒）");
    row("devNetTimeoutReboot", "devExpandAutoRebootCfgCol1Line2", text, "网络空闲超时重启（秒）");
    // Http Client
    row("devHttpcHeaderDelCheck", "devHttpcFrameCfgCol1Line1", check, "去包头");
    row("devHttpMethod", "devHttpcFrameCfgCol1Line2", choice, "推送方法", s("GET"),
        {s("GET"), s("POST")});
    row("devUrlHttpc", "devHttpcFrameCfgCol1Line3", text, "HTTP URL");
    row("devHeaderHttpc", "devHttpcFrameCfgCol1Line4", text, "HTTP 包头");
    // MQTT Client
    row("devMQTTCCleanSessionCheck", "devMQTTCFrameCfgCol1Line1", check, "CleanSession");
    // Several MQTT fields share one line widget with a check box. The parent line is all that
    // catalogue checks, not the position inside the line.
    row("devMQTTCKeepAlive", "devMQTTCFrameCfgCol1Line1", text, "KeepAlive");
    row("devMQTTCPublishRetainCheck", "devMQTTCFrameCfgCol1Line2", check, "RETAIN");
    // The QOS lists give their label names explicitly because the derived name ("devLable" +
    // "MQTTCPublishQOS") is not the one the form uses.
    row("devMQTTCPublishQOS", "devMQTTCFrameCfgCol1Line2", choice, "数据发布", s("QOS0"), qos, true,
        "devLableMQTTCPublish");
    row("devMQTTCPublishTopic", "devMQTTCFrameCfgCol1Line2", text, "TOPIC");
    row("devMQTTCSubQOS", "devMQTTCFrameCfgCol1Line3", choice, "数据订阅", s("QOS0"), qos, true,
        "devLableMQTTCSub");
    row("devMQTTCSubTopic", "devMQTTCFrameCfgCol1Line3", text, "TOPIC");
    row("devMQTTCLastWillRetainCheck", "devMQTTCFrameCfgCol1Line4", check, "RETAIN");
    row("devMQTTCLastWillQOS", "devMQTTCFrameCfgCol1Line4", choice, "遗嘱消息", s("QOS0"), qos,
        true, "devLableMQTTCLastWillQOS");
    row("devMQTTCLastWillTopic", "devMQTTCFrameCfgCol1Line4", text, "TOPIC");
    row("devMQTTCLastWill", "devMQTTCFrameCfgCol1Line5", text, "遗嘱消息体");
}

// Builds a fresh unshown form for each row. It first checks that the field's direct parent is the
// named line widget and that the field's enabled state matches the row. It then branches on kind.
// A check box must show its own text, start unchecked, and have a CheckVar holder at 0. Every
// other kind needs a separate label in the same line. A choice must be non-editable, offer exactly
// the listed options and show the initial text. A text field needs the right echo mode and a
// TextVar holder named field name + "Var" that holds the initial text.
void FormTest::catalogue() {
    QFETCH(QString, line);
    QFETCH(QString, kind);
    QFETCH(QString, label);
    QFETCH(QString, labelName);
    QFETCH(QString, initial);
    QFETCH(QStringList, options);
    QFETCH(bool, enabled);
    const QString name = QString::fromLatin1(QTest::currentDataTag());

    FormFixture f;
    QWidget* field = f.w.findChild<QWidget*>(name);
    QVERIFY2(field, qPrintable(QStringLiteral("missing widget: ") + name));
    QCOMPARE(field->parentWidget()->objectName(), line);
    QCOMPARE(field->isEnabled(), enabled);

    if (kind == QStringLiteral("check")) {
        auto* box = qobject_cast<QCheckBox*>(field);
        QVERIFY2(box, "not a check box");
        QCOMPARE(box->text(), label);
        QVERIFY(!box->isChecked());
        // The holder name drops the last five characters ("Check") and adds "Var". For example,
        // "devDhcpEnableCheck" becomes "devDhcpEnableVar".
        const QString holder = name.chopped(5) + QStringLiteral("Var");
        auto* var = f.w.findChild<form::CheckVar*>(holder);
        QVERIFY2(var, qPrintable(QStringLiteral("missing holder: ") + holder));
        QCOMPARE(var->get(), 0);
        return;
    }

    // The label must sit in the same line widget as its field, so that both stand side by side.
    auto* labelWidget = f.w.findChild<QLabel*>(labelName);
    QVERIFY2(labelWidget, qPrintable(QStringLiteral("missing label: ") + labelName));
    QCOMPARE(labelWidget->text(), label);
    QCOMPARE(labelWidget->parentWidget()->objectName(), line);

    if (kind == QStringLiteral("choice")) {
        auto* box = qobject_cast<form::ChoiceBox*>(field);
        QVERIFY2(box, "not a drop-down list");
        // Non-editable, so the user can only pick an option. typingIntoListsChangesNothing goes
        // further.
        QVERIFY(!box->isEditable());
        QStringList shown;
        for (int i = 0; i < box->count(); ++i)
            shown << box->itemText(i);
        QCOMPARE(shown, options);
        // The list's own text accessor and the combo's current text must both agree with the
        // initial value.
        QCOMPARE(box->text(), initial);
        QCOMPARE(box->currentText(), initial);
        return;
    }

    auto* edit = qobject_cast<QLineEdit*>(field);
    QVERIFY2(edit, "not a text field");
    QCOMPARE(edit->echoMode(),
             kind == QStringLiteral("masked") ? QLineEdit::Password : QLineEdit::Normal);
    QCOMPARE(edit->text(), initial);
    auto* var = f.w.findChild<form::TextVar*>(name + QStringLiteral("Var"));
    QVERIFY2(var, qPrintable(QStringLiteral("missing holder: ") + name + QStringLiteral("Var")));
    QCOMPARE(var->get(), initial);
}

// One row per group box, tagged by its object name. The row gives the title, the column frame it
// belongs in, and the inner column widgets it must contain. "two" appends "Colum1" and "Colum2" as
// spelled: two("devInfo") gives {"devInfoColum1", "devInfoColum2"}.
void FormTest::groups_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QStringList>("columns");

    auto row = [](const char* name, const char* title, const char* column,
                  const QStringList& columns) {
        QTest::newRow(name) << s(title) << QString::fromLatin1(column) << columns;
    };
    auto two = [](const char* name) {
        return QStringList{QString::fromLatin1(name) + QStringLiteral("Colum1"),
                           QString::fromLatin1(name) + QStringLiteral("Colum2")};
    };
    // In creation order, top to bottom.
    row("devInfo", "基本信息", "rightFrame", two("devInfo"));
    row("devWorkModeFrame", "工作模式", "rightFrame", two("devWorkModeFrame"));
    row("devLocalFrame", "本地参数", "rightFrame", two("devLocalFrame"));
    row("devRemoteFrame", "远端参数", "rightFrame", two("devRemoteFrame"));
    row("devSerialFrame", "串口参数", "rightFrame", two("devSerialFrame"));
    row("devWiFiFrame", "WiFi参数", "rightFrame", two("devWiFiFrame"));
    row("devModemFrame", "Modem参数", "rightFrame", two("devModemFrame"));
    // Groups in right1Frame have a single inner column.
    row("devExpandRegCfg", "注册包机制", "right1Frame", {s("devExpandRegCfgColum1")});
    row("devExpandNetHeartCfg", "网络心跳包机制", "right1Frame", {s("devExpandNetHeartCfgColum1")});
    row("devExpandMaxClientNoCfg", "最大客户端接入个数", "right1Frame",
        {s("devExpandMaxClientNoCfgColum1")});
    row("devExpandSerialCfg", "串口扩展参数", "right1Frame", {s("devExpandSerialCfgColum1")});
    // Here the inner column name does not follow the tag, so it is listed in full rather than
    // derived. The same holds for the Http and MQTT rows.
    row("devGroupFrameCfg", "透传组", "right1Frame", {s("devGroupFrameColum1")});
    row("devExpandAutoRebootCfg", "异常重启机制", "right1Frame",
        {s("devExpandAutoRebootCfgColum1")});
    row("devHttpcFrameCfg", "Http Client", "right1Frame", {s("devHttpcFrameColum1")});
    row("devMQTTCFrameCfg", "MQTT Client", "right1Frame", {s("devMQTTCFrameColum1")});
}

// Shows the form, because geometry is only meaningful once the layouts have run. It then checks
// the title, its horizontal centring, the parent column frame, the order among sibling groups, and
// the inner columns.
void FormTest::groups() {
    QFETCH(QString, title);
    QFETCH(QString, column);
    QFETCH(QStringList, columns);
    const QString name = QString::fromLatin1(QTest::currentDataTag());

    FormFixture f;
    SHOW_FORM(f);
    auto* group = f.w.findChild<QGroupBox*>(name);
    QVERIFY2(group, qPrintable(QStringLiteral("missing group: ") + name));
    QCOMPARE(group->title(), title);
    // Masks out the vertical bits so that only the horizontal centring is compared.
    QCOMPARE(group->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QCOMPARE(group->parentWidget()->objectName(), column);

    // Groups stand below each other in the order of the table, each spanning its column.
    const QList<QGroupBox*> siblings =
        group->parentWidget()->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly);
    const int index = int(siblings.indexOf(group));
    // Compares only with the group directly before it. The first group has no predecessor. A
    // preceding box with an empty title is left out of the ordering check.
    if (index > 0 && siblings[index - 1]->title().size() > 0)
        QVERIFY(siblings[index - 1]->geometry().bottom() <= group->geometry().top());

    for (const QString& columnName : columns) {
        QWidget* col = group->findChild<QWidget*>(columnName);
        QVERIFY2(col, qPrintable(QStringLiteral("missing column: ") + columnName));
        QCOMPARE(col->parentWidget(), group);
    }
    // Only two-column groups are checked for left/right placement and for an even split of extra
    // width.
    if (columns.size() == 2) {
        // The first column at the left, the second at the right; widening the window gives both
        // the same share of the new width.
        QWidget* left = group->findChild<QWidget*>(columns[0]);
        QWidget* right = group->findChild<QWidget*>(columns[1]);
        QVERIFY(left->geometry().right() < right->geometry().left());
        // The right column ends 5 pixels inside the group's contents rectangle.
        QCOMPARE(right->geometry().right(), group->contentsRect().right() - 5);
        // Resizing may be applied later, so the new size is polled. Starting from the natural size
        // keeps the later growth measurement from depending on how squeezed the window opened.
        f.w.resize(f.w.sizeHint());
        QTRY_COMPARE(f.w.size(), f.w.sizeHint());
        const int leftWidth = left->width();
        const int rightWidth = right->width();
        f.w.resize(f.w.width() + 400, f.w.height());
        QTRY_VERIFY(left->width() > leftWidth);
        // Both columns must grow by the same amount, within one pixel. For example, 400 extra
        // pixels shared by two columns gives 200 each. When the group's own growth is odd, one
        // column may get one pixel more.
        QVERIFY(qAbs((left->width() - leftWidth) - (right->width() - rightWidth)) <= 1);
    }
}

// Checks the four buttons' texts, the untitled upgrade box, and that the row sits in rightFrame
// below the Modem group. It also checks their left-to-right order on one baseline and their
// minimum sizes measured in the restart button's font.
void FormTest::buttonRow() {
    FormFixture f;
    SHOW_FORM(f);
    FIND_CHILD(row, QWidget, f.w, "devButtonFrame");
    FIND_CHILD(restart, QPushButton, f.w, "devRestartButton");
    FIND_CHILD(reset, QPushButton, f.w, "devFactoryResetButton");
    FIND_CHILD(write, QPushButton, f.w, "devWriteConfigButton");
    FIND_CHILD(upgradeBox, QGroupBox, f.w, "devUpgradeFrame");
    FIND_CHILD(upgrade, QPushButton, f.w, "devUpgradeButton");
    FIND_CHILD(versions, QWidget, f.w, "devUpgradeVersionFrame");
    FIND_CHILD(modem, QGroupBox, f.w, "devModemFrame");

    QCOMPARE(restart->text(), s("重启生效"));
    QCOMPARE(reset->text(), s("恢复出厂设置"));
    QCOMPARE(write->text(), s("写入参数"));
    QCOMPARE(upgrade->text(), s("升级固件"));
    QVERIFY(upgradeBox->title().isEmpty());
    QCOMPARE(row->parentWidget()->objectName(), s("rightFrame"));
    QVERIFY(row->geometry().top() >= modem->geometry().bottom());

    // Left to right: upgrade box, 写入参数, 恢复出厂设置, 重启生效 at the right end.
    QVERIFY(upgradeBox->geometry().right() < write->geometry().left());
    QVERIFY(write->geometry().right() < reset->geometry().left());
    QVERIFY(reset->geometry().right() < restart->geometry().left());
    // The restart button ends within 20 pixels of the row's right edge.
    QVERIFY(row->width() - restart->geometry().right() < 20);
    QCOMPARE(write->y(), restart->y());
    QCOMPARE(reset->y(), restart->y());

    // Sizes in lines of text and characters.
    const QFontMetrics fm(restart->font());
    // The three command buttons must be at least four line heights tall and thirteen average
    // characters wide. The upgrade button must be at least three line heights tall but under four.
    for (QPushButton* b : {restart, reset, write}) {
        QVERIFY(b->height() >= 4 * fm.lineSpacing());
        QVERIFY(b->width() >= 13 * fm.averageCharWidth());
    }
    QVERIFY(upgrade->height() >= 3 * fm.lineSpacing());
    QVERIFY(upgrade->width() >= 8 * fm.averageCharWidth());
    QVERIFY(upgrade->height() < 4 * fm.lineSpacing());

    // The version lines and the upgrade button stand at the left and right of the box, centred.
    QVERIFY(versions->geometry().right() < upgrade->geometry().left());
    // The version lines and the upgrade button are each vertically centred on the box's contents,
    // within two pixels.
    const int boxMiddle = upgradeBox->contentsRect().center().y();
    QVERIFY(qAbs(versions->geometry().center().y() - boxMiddle) <= 2);
    QVERIFY(qAbs(upgrade->geometry().center().y() - boxMiddle) <= 2);
}

// Handlers run only on the user's own actions: values written by the program change no state.
void FormTest::valuesWrittenByProgramRunNothing() {
    // Writes values through the Fields API, the way the program does: a work mode, a
    // registration-package choice, every enable check box, and a text that is not hex. It then
    // requires that no handler reacted. Every text field, check box and list must keep its
    // start-up enabled state, nothing may be printed, and no message box may be recorded.
    FormFixture f;
    SHOW_FORM(f);
    DiagCapture out;
    form::Fields& fields = f.w.form().fields();
    fields.choice("devWorkMode").setText(QStringLiteral("TCPServer"));
    fields.choice("devRegPkg").setText(QStringLiteral("None"));
    for (const char* box :
         {"devDhcpEnableCheck", "devWiFiEnableCheck", "devModemEnableCheck",
          "devNetHeartbitEnableCheck", "devSerialHeartbitEnableCheck", "devGroupEnableCheck"})
        fields.check(box).set(1);
    fields.text("devRegPkgDefine").set(QStringLiteral("not hex"));

    for (QWidget* w : f.w.findChildren<QWidget*>()) {
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QCheckBox*>(w) ||
            qobject_cast<QComboBox*>(w)) {
            // These five fields are the ones created disabled in the catalogue table. Every other
            // input must still be enabled.
            const bool createdDisabled = QStringList{s("devID"), s("devSoftVer"), s("devHardVer"),
                                                     s("devType"), s("devICCID")}
                                             .contains(w->objectName());
            // The header's adapter list lives under a "net"-named parent and is excluded from this
            // check.
            if (w->parentWidget() && w->parentWidget()->objectName().startsWith(s("net")))
                continue; // the header's adapter list
            // Holds when the widget is enabled exactly when it is not on the created-disabled
            // list.
            QVERIFY2(w->isEnabled() != createdDisabled, qPrintable(w->objectName()));
        }
    }
    // Choosing TCPServer by program filled no remote address. The non-hex text was kept as
    // written, not rejected or cleared.
    QCOMPARE(f.text("devRemoteIP"), QString());
    QCOMPARE(f.text("devRegPkgDefine"), s("not hex"));
    QCOMPARE(out.lines(), QStringList());
    QCOMPARE(f.boxes.boxes.size(), 0);
}

// A list accepts any text, including an empty one or one that is not an option, and its five
// options stay unchanged. currentIndex shows whether the text matches an option: "1234" gives -1,
// and "9600" gives 2 (2400, 4800, 9600).
void FormTest::listsShowAnyText() {
    FormFixture f;
    form::ChoiceBox& baud = f.w.form().fields().choice("devSerialBaud");
    for (const QString& text : {s("1234"), s(""), s("9600"), s("none"), s("115200")}) {
        baud.setText(text);
        QCOMPARE(baud.text(), text);
        QCOMPARE(baud.count(), 5); // the options never change
    }
    baud.setText(s("1234"));
    QCOMPARE(baud.currentIndex(), -1);
    baud.setText(s("9600"));
    QCOMPARE(baud.currentIndex(), 2);
}

// On a stock non-editable QComboBox, typed letters search the items and the arrow, End and
// PageDown keys move the selection. Passing here means these lists ignore keyboard input entirely:
// the text stays the same, activated never fires, and the popup stays closed.
void FormTest::typingIntoListsChangesNothing() {
    FormFixture f;
    SHOW_FORM(f);
    for (const char* name : {"devWorkMode", "devSerialBaud", "devWiFiMode", "devRegPkg",
                             "devHttpMethod", "devMQTTCPublishQOS"}) {
        auto* box = qobject_cast<QComboBox*>(f.widget(name));
        QVERIFY2(box, name);
        QSignalSpy picks(box, &QComboBox::activated);
        const QString before = box->currentText();
        box->setFocus();
        QTest::keyClicks(box, QStringLiteral("Mx29"));
        for (auto key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_End, Qt::Key_PageDown})
            QTest::keyClick(box, key);
        QCOMPARE(box->currentText(), before);
        QCOMPARE(picks.count(), 0);
        QVERIFY(!box->view()->isVisible());
    }
}

// The field keeps the typed text in the clear for the program to read, while the screen shows only
// mask characters.
void FormTest::maskedFieldsHoldClearText() {
    FormFixture f;
    SHOW_FORM(f);
    for (const char* name : {"devCloudPass", "devWiFiPassword", "devModemPassword"}) {
        auto* edit = qobject_cast<QLineEdit*>(f.widget(name));
        QVERIFY2(edit, name);
        edit->setFocus();
        QTest::keyClicks(edit, QStringLiteral("s3cret"));
        QCOMPARE(f.text(name), s("s3cret"));
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        QVERIFY(!edit->displayText().contains(s("s3cret")));
    }
}

// Widening the window widens the settings columns, their groups, text fields and the work-mode
// list; everything packed without expand keeps its width.
void FormTest::widening() {
    // First checks that every field label ("devLable" prefix) shows its whole text even in the
    // squeezed opening size. It then widens the window from its natural size by 600 pixels. Each
    // widget in "widen" must then be strictly wider, and each widget in "keep" exactly as wide as
    // before.
    FormFixture f;
    SHOW_FORM(f);
    // The test screen is smaller than the window, which opens squeezed to its least size; even
    // so every label shows its whole text.
    for (QLabel* label : f.w.findChildren<QLabel*>()) {
        if (label->objectName().startsWith(s("devLable")))
            QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->objectName()));
    }
    // Start from the natural size.
    f.w.resize(f.w.sizeHint());
    QTRY_COMPARE(f.w.size(), f.w.sizeHint());
    const QStringList widen = {s("rightFrame"),
                               s("right1Frame"),
                               s("devInfo"),
                               s("devSerialFrame"),
                               s("devMQTTCFrameCfg"),
                               s("devButtonFrame"),
                               s("devMAC"),
                               s("devRemoteIP"),
                               s("devCloudPass"),
                               s("devICCID"),
                               s("devWorkMode"),
                               s("devRegPkg"),
                               s("devRegPkgDefine"),
                               s("devSerialTimeoutReboot"),
                               s("devMQTTCKeepAlive"),
                               s("devLableMQTTCKeepAlive"),
                               s("devMQTTCPublishTopic"),
                               s("devMQTTCSubQOS"),
                               s("devMQTTCLastWill"),
                               s("devHttpMethod")};
    const QStringList keep = {s("leftFrame"),
                              s("devSerialBaud"),
                              s("devSerialDataBit"),
                              s("devSerialStopBit"),
                              s("devSerialParity"),
                              s("devSerialFlowCtrl"),
                              s("devWiFiMode"),
                              s("devLableWiFiMode"),
                              s("devLableSerialBaud"),
                              s("devRestartButton"),
                              s("devFactoryResetButton"),
                              s("devWriteConfigButton"),
                              s("devUpgradeFrame"),
                              s("devUpgradeButton"),
                              s("devUpgradeMajorVersion"),
                              s("devUpgradeMinorVersion"),
                              s("devDhcpEnableCheck"),
                              s("devMQTTCCleanSessionCheck"),
                              s("devMQTTCPublishRetainCheck")};

    QMap<QString, QRect> before;
    for (const QString& name : widen + keep) {
        QWidget* w = f.w.findChild<QWidget*>(name);
        QVERIFY2(w, qPrintable(QStringLiteral("missing widget: ") + name));
        before[name] = w->geometry();
    }

    const QSize size = f.w.size();
    f.w.resize(size.width() + 600, size.height());
    QTRY_COMPARE(f.w.width(), size.width() + 600);
    // The window width can reach its target before the layouts have redistributed. Waiting for
    // rightFrame to grow makes the width comparisons below see the final layout.
    QTRY_VERIFY(f.widget("rightFrame")->width() > before[s("rightFrame")].width());

    for (const QString& name : widen)
        QVERIFY2(f.w.findChild<QWidget*>(name)->width() > before[name].width(), qPrintable(name));
    for (const QString& name : keep)
        QVERIFY2(f.w.findChild<QWidget*>(name)->width() == before[name].width(), qPrintable(name));

    // The left column stays at the left; the serial labels stay at the left end of their lines
    // and the lists at the right end.
    QCOMPARE(f.widget("leftFrame")->x(), before[s("leftFrame")].x());
    QCOMPARE(f.widget("devLableSerialBaud")->x(), before[s("devLableSerialBaud")].x());
    QWidget* baud = f.widget("devSerialBaud");
    // The baud list stays flush with the right end of its line, within five pixels.
    QVERIFY(baud->parentWidget()->width() - baud->geometry().right() < 5);
    // "KeepAlive" stays next to its field; "CleanSession" at the left end.
    auto* keepAlive = qobject_cast<QLabel*>(f.widget("devLableMQTTCKeepAlive"));
    QCOMPARE(keepAlive->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    // QRect::right is inclusive, so +1 gives the first pixel past the label, and the field starts
    // 2 pixels after that. For example, a label whose right() is 99 puts the field at x 102.
    QCOMPARE(keepAlive->geometry().right() + 1 + 2, f.widget("devMQTTCKeepAlive")->x());
    QCOMPARE(f.widget("devMQTTCCleanSessionCheck")->x(),
             before[s("devMQTTCCleanSessionCheck")].x());
}

// QTEST_MAIN supplies main and runs every private slot. Including the generated moc file is needed
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(FormTest)
#include "test_form.moc"
