// The device actions against a scripted device on loopback: exact bytes, targets and failures.
#include "app/window.h"
#include "discovery/netcards.h"
#include "discovery/udpsearch.h"
#include "fakedevice.h"
#include "form/fields.h"
#include "loopback.h"
#include "records.h"
#include "support.h"
#include "test_form_records.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>

// Registers the record type with Qt's meta-type system, so incompleteFillIsNotWritten_data can
// keep whole records in a QTest data column and QFETCH can read them back.
Q_DECLARE_METATYPE(protocol::Json)

namespace {
// Addresses of this process only: a suite running at the same time binds others.
const QString toolIp = loopback(1);
// Hosts of deviceA and deviceB; init lets the window see only toolIp as an adapter, so the tool
// listens there and these two stay its peers.
const QString ipA = loopback(2);
const QString ipB = loopback(3);

// The exact bytes a write of udpServerRecord("DEV-A") must send, compared byte for byte with the
// datagram deviceA receives: member order and separators count, and the record's DevID, versions,
// DevType and heartbeat text and cycle are not among them.
const QByteArray udpServerCommand =
    R"({"Command": "config", "MACAddr": "02:00:00:00:00:0a", "WorkMode": "UDPServer", )"
    R"("DHCP": false, "LocalIP": "198.18.0.11", "LocalPort": 8000, "Gateway": "198.18.0.254", )"
    R"("NetMask": "255.255.255.0", "DNS": "198.18.0.254", "RemoteHost": "198.18.0.1", )"
    R"("RemotePort": 9000, "Baud": 115200, "DataBit": 8, "StopBit": 1, "Parity": "None", )"
    R"("Flowctrl": "None", "ByteTimeout": 4, "SerialHeartBitEnable": false, )"
    R"("SerialIdleReboot": 0, "NetIdleReboot": 0})";

// Box text that upgradeVersions expects when a version is no integer or out of range, and that
// withoutEndpoint expects when the upgrade cannot be sent.
const QString versionFailure =
    QStringLiteral("请输入正确的主从版本号，V3."
                   "0以后的版本才具备升级功能，如需升级到最新版本，请将主次版本号均输入“0”");
// What happens before a button is pressed, in the table of status texts.
enum class Setup {
    // Each value picks a branch of statusTellsOutcome's switch, run after DEV-A has been
    // delivered; the data table stores it as an int and the test casts it back.
    OneDevice,
    NothingSelected,
    NoEndpoint,
    EmptyPort,
    BadAddress,
    OtherDevice,
    IncompleteFill,
    LongHost
};

// Box text for a major version of 1 or 2, once both versions have parsed as integers.
const QString versionRefusal =
    QStringLiteral("请输入正确的版本号，V3."
                   "0以后的版本才具备升级功能，如需升级到最新版本，请将主次版本号均输入“0”");
} // namespace

// Qt Test calls init before and cleanup after each test function, so every test meets a fresh
// window bound to toolIp and two fresh fake devices.
class TestActions : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> w;
    std::unique_ptr<BoxRecorder> unexpectedBoxes; // no test may block on a box
    // Its fixed source port 41001 differs from 5002, so simpleCommandsReachDevicePort proves that
    // commands go to port 5002 rather than back to the port a record came from.
    std::unique_ptr<FakeDevice> deviceA;          // answers from another port than 5002
    // Bound with source port 0, so the system picks its sending port.
    std::unique_ptr<FakeDevice> deviceB;
    QTreeView* list = nullptr;
    // Counter behind deliverRaw's marker IDs DEV-Z1, DEV-Z2 and so on; each is new, so its
    // delivery grows the registry that deliver waits on.
    int marks = 0;

    // Waits until the registry holds more entries than before, so only a record whose ID is not
    // yet stored can be delivered this way; tests that resend a known ID send directly and wait on
    // something else.
    void deliver(FakeDevice& device, const protocol::Json& record) {
        const auto before = w->registry().size();
        device.sendTo(toolIp, bytes(record));
        QTRY_VERIFY(w->registry().size() > before);
    }
    // Sends `bytes` from `device`, then a record of another device from it, and waits until that
    // one is stored: datagrams from one sender are taken in order, so `bytes` has been too.
    void deliverRaw(FakeDevice& device, const QByteArray& bytes) {
        device.sendTo(toolIp, bytes);
        deliver(device, udpServerRecord("DEV-Z" + std::to_string(++marks)));
    }
    // Sets the upgrade version fields directly rather than by typing; the upgrade reads them when
    // its button is pressed.
    void setVersions(const QString& major, const QString& minor) {
        w->form().fields().text("devUpgradeMajorVersion").set(major);
        w->form().fields().text("devUpgradeMinorVersion").set(minor);
    }

  private Q_SLOTS:
    // The recorder comes first and useOnlyAdapter before the window, so the window is built seeing
    // only toolIp and any box from its start is caught; a device whose socket cannot bind fails
    // the test here.
    void init() {
        unexpectedBoxes = std::make_unique<BoxRecorder>();
        useOnlyAdapter(toolIp);
        w = std::make_unique<MainWindow>();
        list = w->findChild<QTreeView*>(QStringLiteral("twDevList"));
        QVERIFY(list);
        deviceA = std::make_unique<FakeDevice>(ipA, 41001);
        deviceB = std::make_unique<FakeDevice>(ipB);
        QVERIFY(deviceA->ready() && deviceB->ready());
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }
    // closeWindow goes first, so the receiver's last line lands in its own capture; the adapter
    // source is reset to the platform's afterwards for the tests that follow.
    void cleanup() {
        closeWindow(w);
        unexpectedBoxes.reset();
        deviceA.reset();
        deviceB.reset();
        discovery::interfaceSource() = discovery::platformInterfaces;
    }

    // Each row names a button, the first diagnostic line its press prints and the one datagram the
    // device must get; the upgrade row sends versions 0 and 0, the fields' values before anything
    // sets them.
    void simpleCommandsReachDevicePort_data() {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("restart") << QByteArray("devRestartButton") << "restart"
                                 << QByteArray(R"({"Command": "reboot"})");
        QTest::newRow("factory reset") << QByteArray("devFactoryResetButton") << "factory reset"
                                       << QByteArray(R"({"Command": "reload"})");
        QTest::newRow("upgrade")
            << QByteArray("devUpgradeButton") << "fireware upgrade"
            << QByteArray(R"({"Command": "update", "MajorVersion": 0, "MinorVersion": 0})");
        QTest::newRow("write config")
            << QByteArray("devWriteConfigButton") << "write config" << udpServerCommand;
    }
    void simpleCommandsReachDevicePort() {
        QFETCH(QByteArray, button);
        QFETCH(QString, line);
        QFETCH(QByteArray, message);
        // The only listed row ends up selected and shown in the form, so the buttons act on DEV-A
        // without a click.
        deliver(*deviceA, udpServerRecord("DEV-A"));
        BoxRecorder boxes;
        DiagCapture out;
        press(*w, button.constData());
        // Sent to the device's address on port 5002, not to the port its record came from.
        QCOMPARE(deviceA->received(), QList<QByteArray>{message});
        QVERIFY(boxes.boxes.isEmpty());
        QCOMPARE(out.lines().value(0), line);
        // A line naming ipA with port 5002 tells where the command went.
        QVERIFY(out.lines().contains(ipA + QStringLiteral(":5002")));
    }

    // failureLine tells whether a second diagnostic line follows the button's own: restart and
    // factory reset print one when nothing is selected, upgrade and write do not.
    void nothingSelectedSendsNothing_data() {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("failureLine");
        QTest::newRow("restart") << QByteArray("devRestartButton") << "restart" << true;
        QTest::newRow("factory reset")
            << QByteArray("devFactoryResetButton") << "factory reset" << true;
        QTest::newRow("upgrade") << QByteArray("devUpgradeButton") << "fireware upgrade" << false;
        QTest::newRow("write config")
            << QByteArray("devWriteConfigButton") << "write config" << false;
    }
    void nothingSelectedSendsNothing() {
        QFETCH(QByteArray, button);
        QFETCH(QString, line);
        QFETCH(bool, failureLine);
        deliver(*deviceA, udpServerRecord("DEV-A"));
        list->clearSelection();
        BoxRecorder boxes;
        DiagCapture out;
        press(*w, button.constData());
        QVERIFY(deviceA->received().isEmpty());
        QVERIFY(boxes.boxes.isEmpty());
        QCOMPARE(out.lines().value(0), line);
        QCOMPARE(out.lines().size(), failureLine ? 2 : 1);
    }

    // An emptied LocalPort cannot become an integer, so the whole command is dropped before
    // sending: two diagnostic lines, no box, and none of them names the device's address.
    void writeConfigWithBadIntegerSendsNothing() {
        deliver(*deviceA, udpServerRecord("DEV-A"));
        w->form().fields().text("devLocalPort").set(QString());
        BoxRecorder boxes;
        DiagCapture out;
        press(*w, "devWriteConfigButton");
        QVERIFY(deviceA->received().isEmpty());
        QVERIFY(boxes.boxes.isEmpty());
        QCOMPARE(out.lines().size(), 2);
        QVERIFY(!out.text().contains(ipA));
    }

    // Pressing write while the selection and the form name different devices is refused with one
    // error box, not resolved in favour of either device.
    void writeConfigRefusesFormOfAnotherDevice() {
        deliver(*deviceA, udpServerRecord("DEV-A"));
        deliver(*deviceB, udpServerRecord("DEV-B"));
        // The keyboard moves the selection to DEV-B while the form still shows DEV-A.
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Down);
        QVERIFY(isSelected(list, 1));
        QCOMPARE(w->form().fields().text("devID").get(), QStringLiteral("DEV-A"));
        BoxRecorder boxes;
        DiagCapture out;
        press(*w, "devWriteConfigButton");
        QVERIFY(deviceA->received().isEmpty());
        QVERIFY(deviceB->received().isEmpty());
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("错误"));
        QCOMPARE(out.lines().size(), 2);
    }

    // A fill that stopped half-way leaves the previous device's values in the fields it did not
    // reach: writing them would give the device another's address or empty its WiFi settings.
    void incompleteFillIsNotWritten_data() {
        QTest::addColumn<protocol::Json>("broken");
        QTest::addColumn<bool>("fillBox"); // the fill itself shows "参数错误"
        // Besides lacking SoftVer, DEV-B gets its own LocalIP, so fields the fill never reached
        // would carry DEV-A's address into a write.
        protocol::Json noSoftVer = udpServerRecord("DEV-B");
        noSoftVer["LocalIP"] = "198.18.0.12";
        noSoftVer.erase("SoftVer");
        QTest::newRow("basic value missing") << noSoftVer << true;
        // A missing work-mode key (CleanSession of an MQTT record) ends the fill as well, without
        // the box a missing basic value brings.
        protocol::Json mqtt = formrecords::record("MQTT", "SNC-100-WiFi");
        mqtt["DevID"] = "DEV-B";
        mqtt.erase("CleanSession");
        QTest::newRow("work-mode value missing") << mqtt << false;
    }
    void incompleteFillIsNotWritten() {
        QFETCH(protocol::Json, broken);
        QFETCH(bool, fillBox);
        deliver(*deviceA, udpServerRecord("DEV-A"));
        deliver(*deviceB, broken);
        {
            BoxRecorder boxes;
            // The scope limits this recorder to the fill's own box; the write's recorder below
            // sees only the refusal.
            clickRow(list, 1);
            QCOMPARE(boxes.boxes.size(), fillBox ? 1 : 0);
        }
        // DevID was written before the fill stopped, so the form names DEV-B while other fields
        // may still hold DEV-A's values.
        QCOMPARE(w->form().fields().text("devID").get(), QStringLiteral("DEV-B"));
        // Editing by hand does not lift the refusal.
        w->form().fields().text("devLocalPort").set(QStringLiteral("8001"));
        BoxRecorder boxes;
        DiagCapture out;
        press(*w, "devWriteConfigButton");
        QVERIFY(deviceB->received().isEmpty());
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("错误"));
        QCOMPARE(boxes.boxes[0].text,
                 QStringLiteral("该设备的参数读取不完整，为避免写入错误的参数，已取消写入"));
        QCOMPARE(out.lines(), (QStringList{QStringLiteral("write config"),
                                           QStringLiteral("write config refused: the parameters "
                                                          "of device DEV-B were not read "
                                                          "completely")}));
        // Restart still reaches it; a complete fill of another device writes again.
        press(*w, "devRestartButton");
        // Restart carries no form values, so an incomplete fill does not block it.
        QCOMPARE(deviceB->received(), QList<QByteArray>{R"({"Command": "reboot"})"});
        // Clicking DEV-A fills the form completely, which lifts the refusal: the write goes out
        // byte for byte and the box count stays at one.
        clickRow(list, 0);
        press(*w, "devWriteConfigButton");
        QCOMPARE(deviceA->received(), QList<QByteArray>{udpServerCommand});
        QCOMPARE(boxes.boxes.size(), 1);
    }

    // A device that takes a value and then answers with more than 2048 bytes can no longer be
    // found or configured by anyone: such a write is refused, naming the field. The device grows
    // its record by the values written, so the limit is reached with a host name of 2058 bytes
    // less the record's length.
    void answerOverLimitIsNotWritten_data() {
        QTest::addColumn<int>("extra"); // host length beyond the longest that fits
        QTest::addColumn<bool>("sent");
        // An answer of exactly 2048 bytes is still accepted; the limit is inclusive.
        QTest::newRow("answer of exactly 2048 bytes") << 0 << true;
        QTest::newRow("one byte more") << 1 << false;
        QTest::newRow("1,600 characters") << 1600 << false;
    }
    void answerOverLimitIsNotWritten() {
        QFETCH(int, extra);
        QFETCH(bool, sent);
        const protocol::Json record = udpServerRecord("DEV-A");
        const int fits = 2048 - int(protocol::writeJson(record).size()) +
                         int(record["RemoteHost"].get<std::string>().size());
        // The 1600 row uses a fixed length, over the limit for this record, the same host length
        // statusTellsOutcome's LongHost case uses.
        const int length = extra == 1600 ? 1600 : fits + extra;
        deliver(*deviceA, record);
        // A run of 'h' has no blank or control character, so only the answer length can refuse it.
        w->form().fields().text("devRemoteIP").set(QString(length, u'h'));
        BoxRecorder boxes;
        DiagCapture out;
        press(*w, "devWriteConfigButton");
        const QList<QByteArray> received = deviceA->received();
        QCOMPARE(received.size(), sent ? 1 : 0);
        if (sent) {
            QVERIFY(boxes.boxes.isEmpty());
            return;
        }
        // The answer the device would give: the record with its 10-character RemoteHost replaced
        // by the new host, so one character beyond fits gives 2049.
        const int answer = int(protocol::writeJson(record).size()) - 10 + length;
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("错误"));
        QCOMPARE(boxes.boxes[0].text,
                 QStringLiteral("“远端参数”中的“目标IP或域名”过长：写入后设备的应答将有 %1 "
                                "字节，超过可接收的 2048 字节，此后将无法再搜索和配置该设备。"
                                "已取消写入")
                     .arg(answer));
        // The command's own two lines come before the refusal.
        const QStringList lines = out.lines();
        // Four lines: the command's two, then the refusal naming the member RemoteHost last; the
        // lines between are left unchecked.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], QStringLiteral("write config"));
        QCOMPARE(lines[3], QStringLiteral("write config refused: device DEV-A would answer with %1 "
                                          "bytes, over 2048 (RemoteHost)")
                               .arg(answer));
    }

    // Older firmware sends "HTTPClient" records without the HTTP settings: they are optional.
    void httpRecordWithoutUrlIsWritten() {
        protocol::Json http = formrecords::record("HTTPClient", "SNC-100");
        http["DevID"] = "DEV-A";
        // Without HttpUrl the fill and the write still succeed, and the command still carries
        // HttpMethod.
        http.erase("HttpUrl");
        deliver(*deviceA, http);
        BoxRecorder boxes;
        press(*w, "devWriteConfigButton");
        const QList<QByteArray> sent = deviceA->received();
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent[0].contains(R"("HttpMethod": "POST")"));
        QVERIFY(boxes.boxes.isEmpty());
    }

    void malformedAddressIsNotWritten() {
        deliver(*deviceA, udpServerRecord("DEV-A"));
        // Three parts, one above 255: the LocalIP check fails the command, which is told in the
        // diagnostic lines only, with no box.
        w->form().fields().text("devLocalIP").set(QStringLiteral("999.1.1"));
        BoxRecorder boxes;
        DiagCapture out;
        press(*w, "devWriteConfigButton");
        QVERIFY(deviceA->received().isEmpty());
        QVERIFY(boxes.boxes.isEmpty());
        QCOMPARE(
            out.lines(),
            (QStringList{QStringLiteral("write config"),
                         QStringLiteral("write config failed: LocalIP is not an IPv4 address")}));
    }

    void actionsGoToTopmostSelectedRow() {
        deliver(*deviceA, udpServerRecord("DEV-A"));
        deliver(*deviceB, udpServerRecord("DEV-B"));
        // Row 1 is selected before row 0, yet both commands go to row 0: the order of selecting
        // does not count, only the row's place.
        setSelected(list, 1, true);
        setSelected(list, 0, true);
        press(*w, "devRestartButton");
        press(*w, "devWriteConfigButton");
        QCOMPARE(deviceA->received(),
                 (QList<QByteArray>{R"({"Command": "reboot"})", udpServerCommand}));
        QVERIFY(deviceB->received().isEmpty());
    }

    // A record from another host that cannot be listed changes neither the row nor where the
    // actions send: the user never saw that host.
    void unlistedRecordDoesNotRedirect_data() {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("write config") << QByteArray("devWriteConfigButton") << udpServerCommand;
        QTest::newRow("restart") << QByteArray("devRestartButton")
                                 << QByteArray(R"({"Command": "reboot"})");
        QTest::newRow("factory reset")
            << QByteArray("devFactoryResetButton") << QByteArray(R"({"Command": "reload"})");
        QTest::newRow("upgrade")
            << QByteArray("devUpgradeButton")
            << QByteArray(R"({"Command": "update", "MajorVersion": 0, "MinorVersion": 0})");
    }
    void unlistedRecordDoesNotRedirect() {
        QFETCH(QByteArray, button);
        QFETCH(QByteArray, message);
        deliver(*deviceA, udpServerRecord("DEV-A"));
        // Each junk record claims DEV-A from deviceB's host, with DevType as an array, as an
        // object or missing; deliverRaw makes sure the tool has taken each before the checks.
        for (const QByteArray& junk : {QByteArray(R"({"DevID": "DEV-A", "DevType": []})"),
                                       QByteArray(R"({"DevID": "DEV-A", "DevType": {"x": 1}})"),
                                       QByteArray(R"({"DevID": "DEV-A"})")})
            deliverRaw(*deviceB, junk);
        // Column 2 still shows deviceA's address and the registry keeps it, so every action still
        // goes to deviceA.
        QCOMPARE(cellText(list, 0, 2), ipA);
        QCOMPARE(w->registry().address("DEV-A")->ip, ipA.toStdString());
        clickRow(list, 0);
        press(*w, button.constData());
        QCOMPARE(deviceA->received(), QList<QByteArray>{message});
        QVERIFY(deviceB->received().isEmpty());
    }

    // The form keeps unwritten edits when the device answers, and then its address may change
    // under it: the values are for the host they were read from, so the write is refused, while
    // a command without the form's values follows the list.
    void addressChangeUnderEditsRefusesWrite() {
        deliver(*deviceA, udpServerRecord("DEV-A"));
        deliver(*deviceB, udpServerRecord("DEV-B"));
        clickRow(list, 0);
        // Typing through key clicks makes it an edit as a user makes it, which the device's later
        // answer must not overwrite.
        auto* port = qobject_cast<QLineEdit*>(w->form().fields().widget("devLocalPort"));
        port->setFocus();
        port->selectAll();
        QTest::keyClicks(port, QStringLiteral("8123"));

        // A third device on its own loopback address takes over DEV-A from there.
        FakeDevice moved(loopback(4));
        QVERIFY(moved.ready());
        press(*w, "netConButton"); // a new round: the device moved, nobody contests its ID
        // Drains the query the new round sent, so the later comparisons see only the reboot and
        // the write.
        moved.received();
        moved.sendTo(toolIp, bytes(udpServerRecord("DEV-A")));
        QTRY_COMPARE(cellText(list, 0, 2), moved.ip);
        // The list follows the new address while the typed port stays, and the status message
        // tells that the new parameters were not shown.
        QCOMPARE(port->text(), QStringLiteral("8123"));
        FIND_CHILD(message, QLabel, *w, "statusMessage");
        QCOMPARE(message->text(),
                 QStringLiteral("设备 DEV-A 报告了新的参数；参数区有未写入的修改，未更新，"
                                "单击该设备可显示新参数"));

        BoxRecorder boxes;
        DiagCapture out;
        press(*w, "devWriteConfigButton");
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("错误"));
        QCOMPARE(boxes.boxes[0].text,
                 QStringLiteral("设备地址已变化，请重新在设备列表中点击该设备"));
        QCOMPARE(message->text(),
                 QStringLiteral(
                     "写入参数未发送：设备 DEV-A 的地址已变化，请重新在设备列表中点击该设备"));
        QCOMPARE(out.lines().value(1), QStringLiteral("write config refused: the address of device "
                                                      "DEV-A changed after its parameters were "
                                                      "shown"));
        // Restart carries no form values, so it is sent, and to the list's new address rather than
        // the old one.
        press(*w, "devRestartButton");
        QVERIFY(deviceA->received().isEmpty());
        QCOMPARE(moved.received(), QList<QByteArray>{R"({"Command": "reboot"})"});

        // A click shows the device as it is now, and the write goes where the list says.
        clickRow(list, 0);
        // The click replaces the typed 8123 with the device's reported 8000, which lifts the
        // refusal; the write then reaches the moved device with no further box.
        QCOMPARE(port->text(), QStringLiteral("8000"));
        press(*w, "devWriteConfigButton");
        QCOMPARE(moved.received(), QList<QByteArray>{udpServerCommand});
        QCOMPARE(boxes.boxes.size(), 1);
    }

    // Typed values survive answers of the shown device until they are written; after the write
    // the device's answer shows again.
    void answersKeepUnwrittenEdits() {
        deliver(*deviceA, udpServerRecord("DEV-A"));
        auto* remote = qobject_cast<QLineEdit*>(w->form().fields().widget("devRemoteIP"));
        remote->setFocus();
        remote->selectAll();
        QTest::keyClicks(remote, QStringLiteral("10.1.2.3"));
        auto answer = udpServerRecord("DEV-A");
        answer["LocalPort"] = 8001;
        const auto before = w->registry().find("DEV-A")->at("LocalPort");
        deviceA->sendTo(toolIp, bytes(answer));
        // deliver cannot wait here, the ID being known, so the test waits until the registry holds
        // the new LocalPort.
        QTRY_COMPARE(w->registry().find("DEV-A")->at("LocalPort"), protocol::Json(8001));
        QCOMPARE(before, protocol::Json(8000));
        QCOMPARE(remote->text(), QStringLiteral("10.1.2.3"));
        // The answer refreshes no field while an edit is pending: LocalPort still shows 8000
        // though the registry holds 8001.
        QCOMPARE(w->form().fields().text("devLocalPort").get(), QStringLiteral("8000"));

        press(*w, "devWriteConfigButton");
        QCOMPARE(deviceA->received().size(), 1);
        // After the write the device answers with the written host; that answer is shown, now with
        // LocalPort 8001.
        answer["RemoteHost"] = "10.1.2.3";
        deviceA->sendTo(toolIp, bytes(answer));
        QTRY_COMPARE(w->form().fields().text("devLocalPort").get(), QStringLiteral("8001"));
    }

    // Two hosts answering for one ID within a round: no command goes to either until a round
    // that has gone quiet hears a single one.
    void contestedIdRefusesActions() {
        deliver(*deviceA, udpServerRecord("DEV-A"));
        DiagCapture out;
        // Sent directly since the ID is already stored; the same ID from a second address within
        // the round makes it contested.
        deviceB->sendTo(toolIp, bytes(udpServerRecord("DEV-A")));
        // The row shows the latest address, ipB, with the contest in its tooltip and in the status
        // message.
        QTRY_COMPARE(cellText(list, 0, 2), ipB);
        const QString contest = QStringLiteral("ID DEV-A 由多个地址应答（%1、%2）").arg(ipA, ipB);
        QCOMPARE(list->model()->index(0, 0).data(Qt::ToolTipRole).toString(), contest);
        FIND_CHILD(message, QLabel, *w, "statusMessage");
        QCOMPARE(message->text(), contest);
        QVERIFY(out.lines().contains(
            QStringLiteral("device DEV-A answered from %1 and %2").arg(ipA, ipB)));

        BoxRecorder boxes;
        for (const char* button : {"devWriteConfigButton", "devRestartButton",
                                   "devFactoryResetButton", "devUpgradeButton"})
            press(*w, button);
        QVERIFY(deviceA->received().isEmpty());
        QVERIFY(deviceB->received().isEmpty());
        // Of the four presses only the write shows a box; the status message then tells the last
        // one, the upgrade.
        QCOMPARE(boxes.boxes.size(), 1); // the write's
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("错误"));
        QCOMPARE(message->text(), QStringLiteral("升级固件命令未发送：ID DEV-A 由多个地址应答，"
                                                 "请刷新设备列表，待只有一个地址应答后再操作"));

        // A round in which only one host answers lifts it once the round has gone quiet.
        press(*w, "netConButton");
        deviceA->received(); // the query, where it reached the device
        deviceA->sendTo(toolIp, bytes(udpServerRecord("DEV-A")));
        QTRY_COMPARE(cellText(list, 0, 2), ipA);
        QTRY_VERIFY_WITH_TIMEOUT(!list->model()->index(0, 0).data(Qt::ToolTipRole).isValid(), 5000);
        clickRow(list, 0);
        press(*w, "devRestartButton");
        QCOMPARE(deviceA->received(), QList<QByteArray>{R"({"Command": "reboot"})"});
    }

    // What each press came to is shown in the status bar, sent or not and why. The diagnostic
    // lines and message boxes stay as the tests above have them.
    void statusTellsOutcome_data() {
        // The setup is kept as an int, as Setup is not registered with Qt's meta-type system, and
        // cast back in the test.
        QTest::addColumn<int>("setup");
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QString>("major");
        QTest::addColumn<QString>("status");
        // row adds one data row; major defaults to "0", and the minor version is always 7, set in
        // statusTellsOutcome.
        const auto row = [](const char* name, Setup setup, const char* button, QString status,
                            QString major = QStringLiteral("0")) {
            QTest::newRow(name) << int(setup) << QByteArray(button) << major << status;
        };
        const QString noDevice = QStringLiteral("未选择设备，请先在设备列表中选择设备");
        const QString noAdapter = QStringLiteral("未绑定网卡，请在“本机网卡”中选择网卡");
        row("write sent", Setup::OneDevice, "devWriteConfigButton",
            QStringLiteral("已向 DEV-A 发送写入参数"));
        row("restart sent", Setup::OneDevice, "devRestartButton",
            QStringLiteral("已向 DEV-A 发送重启命令"));
        row("factory reset sent", Setup::OneDevice, "devFactoryResetButton",
            QStringLiteral("已向 DEV-A 发送恢复出厂设置命令"));
        // Major 3 with the fixed minor 7 shows both numbers in the status.
        row("upgrade sent", Setup::OneDevice, "devUpgradeButton",
            QStringLiteral("已向 DEV-A 发送升级固件命令（主版本号 3，次版本号 7）"), "3");
        row("write, nothing selected", Setup::NothingSelected, "devWriteConfigButton",
            QStringLiteral("写入参数未发送：") + noDevice);
        row("restart, nothing selected", Setup::NothingSelected, "devRestartButton",
            QStringLiteral("重启命令未发送：") + noDevice);
        row("upgrade, nothing selected", Setup::NothingSelected, "devUpgradeButton",
            QStringLiteral("升级固件命令未发送：") + noDevice, "3");
        row("factory reset, no adapter", Setup::NoEndpoint, "devFactoryResetButton",
            QStringLiteral("恢复出厂设置命令未发送：") + noAdapter);
        row("write, no adapter", Setup::NoEndpoint, "devWriteConfigButton",
            QStringLiteral("写入参数未发送：") + noAdapter);
        row("upgrade, no adapter", Setup::NoEndpoint, "devUpgradeButton",
            QStringLiteral("升级固件命令未发送：") + noAdapter, "3");
        row("write, port empty", Setup::EmptyPort, "devWriteConfigButton",
            QStringLiteral("写入参数未发送：“本地参数”中的“本地端口”不是整数"));
        row("write, address malformed", Setup::BadAddress, "devWriteConfigButton",
            QStringLiteral("写入参数未发送：“本地参数”中的“本地IP”不是有效的IPv4地址"));
        row("write, form shows another device", Setup::OtherDevice, "devWriteConfigButton",
            QStringLiteral("写入参数未发送：参数区显示的不是所选设备 DEV-B，请先单击该设备"));
        row("write, form filled incompletely", Setup::IncompleteFill, "devWriteConfigButton",
            QStringLiteral("写入参数未发送：设备 DEV-B 的参数读取不完整"));
        row("write, answer would be too long", Setup::LongHost, "devWriteConfigButton",
            QStringLiteral("写入参数未发送：“远端参数”中的“目标IP或域名”过长，设备的应答将超过 "
                           "2048 字节"));
        // These rows reuse OneDevice and differ only in the major version, so the refusal comes
        // from the version checks alone.
        row("upgrade, major 2 refused", Setup::OneDevice, "devUpgradeButton",
            QStringLiteral("升级固件命令未发送：主版本号不能为 1 或 2"), "2");
        row("upgrade, major no integer", Setup::OneDevice, "devUpgradeButton",
            QStringLiteral("升级固件命令未发送：主版本号和次版本号须为整数"), "3.5");
    }
    void statusTellsOutcome() {
        QFETCH(int, setup);
        QFETCH(QByteArray, button);
        QFETCH(QString, major);
        QFETCH(QString, status);
        deliver(*deviceA, udpServerRecord("DEV-A"));
        switch (Setup(setup)) {
        case Setup::OneDevice:
            break;
        case Setup::NothingSelected:
            list->clearSelection();
            break;
        case Setup::NoEndpoint:
            w->adapters().close();
            break;
        case Setup::EmptyPort:
            w->form().fields().text("devLocalPort").set(QString());
            break;
        case Setup::BadAddress:
            w->form().fields().text("devLocalIP").set(QStringLiteral("198.18.0"));
            break;
        case Setup::OtherDevice:
            deliver(*deviceB, udpServerRecord("DEV-B"));
            // The selection moves to DEV-B through the selection model alone, so the form still
            // shows DEV-A.
            setSelected(list, 0, false);
            setSelected(list, 1, true);
            break;
        case Setup::IncompleteFill: {
            auto broken = udpServerRecord("DEV-B");
            broken.erase("SoftVer");
            deliver(*deviceB, broken);
            // Catches the fill's own box so that only the write's outcome is left; it goes when
            // the case ends.
            BoxRecorder fillBox; // "参数错误"
            clickRow(list, 1);
            break;
        }
        case Setup::LongHost:
            w->form().fields().text("devRemoteIP").set(QString(1600, u'h'));
            break;
        }
        setVersions(major, QStringLiteral("7"));
        FIND_CHILD(message, QLabel, *w, "statusMessage");
        BoxRecorder boxes;
        // Keeps the diagnostic lines out of the test log; they are not checked here.
        const DiagCapture quiet;
        press(*w, button.constData());
        QCOMPARE(message->text(), status);
    }

    // With the list sorted, "the topmost selected row" is the topmost as the list shows it.
    void actionsFollowSortedList() {
        deliver(*deviceA, udpServerRecord("DEV-A"));
        deliver(*deviceB, udpServerRecord("DEV-B"));
        // Sorting column 0 descending puts DEV-B on row 0; selecting both rows then sends the
        // restart to DEV-B, the topmost as shown.
        w->findChild<QTreeView*>(QStringLiteral("twDevList"))
            ->header()
            ->setSortIndicator(0, Qt::DescendingOrder);
        QCOMPARE(cellText(list, 0, 0), QStringLiteral("DEV-B"));
        setSelected(list, 0, true);
        setSelected(list, 1, true);
        press(*w, "devRestartButton");
        QCOMPARE(deviceB->received(), QList<QByteArray>{R"({"Command": "reboot"})"});
        QVERIFY(deviceA->received().isEmpty());
    }

    void upgradeVersions_data() {
        QTest::addColumn<QString>("major");
        QTest::addColumn<QString>("minor");
        QTest::addColumn<QByteArray>("sent"); // empty: nothing sent
        QTest::addColumn<QString>("box");     // empty: no box
        QTest::newRow("3.0")
            << "3"
            << "0" << QByteArray(R"({"Command": "update", "MajorVersion": 3, "MinorVersion": 0})")
            << QString();
        QTest::newRow("latest")
            << "0"
            << "0" << QByteArray(R"({"Command": "update", "MajorVersion": 0, "MinorVersion": 0})")
            << QString();
        // A negative major version is accepted and sent as -1, unlike 1 and 2.
        QTest::newRow("negative")
            << "-1"
            << "5" << QByteArray(R"({"Command": "update", "MajorVersion": -1, "MinorVersion": 5})")
            << QString();
        // Surrounding blanks and a plus sign are accepted and dropped from the numbers sent.
        QTest::newRow("blanks")
            << " 4 "
            << "+2" << QByteArray(R"({"Command": "update", "MajorVersion": 4, "MinorVersion": 2})")
            << QString();
        QTest::newRow("major 2 refused") << "2"
                                         << "7" << QByteArray() << versionRefusal;
        QTest::newRow("major 1 refused") << "1"
                                         << "0" << QByteArray() << versionRefusal;
        QTest::newRow("empty minor") << "3"
                                     << "" << QByteArray() << versionFailure;
        // Major 1 with an empty minor shows versionFailure, not versionRefusal: the integer check
        // comes first.
        QTest::newRow("major 1, bad minor") << "1"
                                            << "" << QByteArray() << versionFailure;
        QTest::newRow("fraction") << "3.5"
                                  << "0" << QByteArray() << versionFailure;
        // 4294967296 is 2 to the 32nd, one past the largest unsigned 32-bit value, and brings
        // versionFailure.
        QTest::newRow("beyond 32 bits") << "4294967296"
                                        << "0" << QByteArray() << versionFailure;
    }
    void upgradeVersions() {
        QFETCH(QString, major);
        QFETCH(QString, minor);
        QFETCH(QByteArray, sent);
        QFETCH(QString, box);
        deliver(*deviceA, udpServerRecord("DEV-A"));
        setVersions(major, minor);
        BoxRecorder boxes;
        DiagCapture out;
        press(*w, "devUpgradeButton");
        QCOMPARE(deviceA->received(),
                 sent.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{sent});
        if (box.isEmpty()) {
            QVERIFY(boxes.boxes.isEmpty());
            // A sent upgrade leaves the fields as typed, blanks included.
            QCOMPARE(w->form().fields().text("devUpgradeMajorVersion").get(), major);
            // The expected diagnostic line prints the sent numbers with single quotes, so " 4 "
            // shows as 4.
            const auto parsed = protocol::readJson(sent.toStdString());
            QCOMPARE(out.lines().value(1),
                     QStringLiteral("{'Command': 'update', 'MajorVersion': %1, 'MinorVersion': %2}")
                         .arg(parsed["MajorVersion"].get<int>())
                         .arg(parsed["MinorVersion"].get<int>()));
        } else {
            QCOMPARE(boxes.boxes.size(), 1);
            QCOMPARE(boxes.boxes[0].title, QStringLiteral("错误"));
            QCOMPARE(boxes.boxes[0].text, box);
            // A refused or failed upgrade resets both version fields to 0.
            QCOMPARE(w->form().fields().text("devUpgradeMajorVersion").get(), QStringLiteral("0"));
            QCOMPARE(w->form().fields().text("devUpgradeMinorVersion").get(), QStringLiteral("0"));
            // 0xff0c is the full-width comma: some diagnostic line must equal the box text up to
            // its first comma.
            QVERIFY(out.lines().contains(box.section(QChar(0xff0c), 0, 0)));
        }
    }

    void withoutEndpoint_data() {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<bool>("failureBox");
        QTest::newRow("restart") << QByteArray("devRestartButton") << false;
        QTest::newRow("factory reset") << QByteArray("devFactoryResetButton") << false;
        QTest::newRow("write config") << QByteArray("devWriteConfigButton") << false;
        QTest::newRow("upgrade") << QByteArray("devUpgradeButton") << true;
    }
    void withoutEndpoint() {
        QFETCH(QByteArray, button);
        QFETCH(bool, failureBox);
        deliver(*deviceA, udpServerRecord("DEV-A"));
        // Closing the adapter leaves the window without an endpoint, so nothing can be sent.
        w->adapters().close();
        setVersions(QStringLiteral("3"), QStringLiteral("1"));
        BoxRecorder boxes;
        DiagCapture out;
        press(*w, button.constData());
        QVERIFY(deviceA->received().isEmpty());
        // Only the upgrade reports the missing endpoint with a box, the same versionFailure text a
        // bad version brings.
        if (failureBox) {
            QCOMPARE(boxes.boxes.size(), 1);
            QCOMPARE(boxes.boxes[0].text, versionFailure);
            // The members line comes before the failure.
            QCOMPARE(out.lines().value(1),
                     QStringLiteral("{'Command': 'update', 'MajorVersion': 3, 'MinorVersion': 1}"));
        } else {
            QVERIFY(boxes.boxes.isEmpty());
            QCOMPARE(out.lines().size(), 2); // its line and one failure line
        }
    }
};

QTEST_MAIN(TestActions)
#include "test_actions.moc"
