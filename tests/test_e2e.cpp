// End to end over a real network: the window in one network namespace, virtual devices in
// another, joined by a veth pair. Needs root; without it the tests are skipped, never passed.
#include "app/window.h"
#include "form/fields.h"
#include "netns.h"
#include "protocol/json.h"
#include "records.h"
#include "support.h"

#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTreeView>

namespace {

// The tool's address differs from run to run: the namespaces are this run's own, but the lock a
// window takes on its adapter lives in the user's runtime directory, which concurrent runs share.
QString toolAddressOfThisRun() {
    const qint64 n = QCoreApplication::applicationPid() % (255 * 254);
    return QStringLiteral("198.18.%1.%2").arg(1 + n / 254).arg(1 + n % 254);
}
const QString toolAddress = toolAddressOfThisRun();

struct VirtualDevice {
    QString address;
    QStringList options;
    QString logPath;
    std::unique_ptr<QProcess> process;
};

} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT

    TestNetwork network{QStringLiteral("e2")};
    QTemporaryDir dir;
    std::vector<VirtualDevice> devices;
    std::unique_ptr<MainWindow> w;
    std::unique_ptr<BoxRecorder> unexpectedBoxes; // no test may block on a box
    QTreeView* list = nullptr;

    QStringList wireLog(const VirtualDevice& d) const {
        QFile f(d.logPath);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList out;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty())
                out << QString::fromUtf8(QByteArray::fromHex(line));
        return out;
    }
    VirtualDevice& device(const QString& address) {
        for (auto& d : devices)
            if (d.address == address)
                return d;
        qFatal("no such device");
    }
    int rowOf(const QString& id) const {
        for (int i = 0; i < rowCount(list); ++i)
            if (cellText(list, i, 0) == id)
                return i;
        return -1;
    }
    // Presses the refresh button and waits until the answers of all four devices have been
    // taken (takeDatagram prints each with its sender), so that no late answer refills the form.
    void refreshAndWaitForAnswers() {
        DiagCapture out;
        press(*w, "netConButton");
        const QRegularExpression taken(QStringLiteral(R"(^\{.* 198\.18\.0\.1[1-4]:5002$)"));
        QTRY_COMPARE_WITH_TIMEOUT(out.lines().filter(taken).size(), 4, 10000);
        QCOMPARE(rowCount(list), 3);
    }

  private Q_SLOTS:
    void initTestCase() {
        const QString error = network.setUp(
            {{toolAddress, {"198.18.0.11", "198.18.0.12", "198.18.0.13", "198.18.0.14"}, 16}});
        if (!error.isEmpty())
            QSKIP(qPrintable(QStringLiteral("end-to-end tests skipped: ") + error));
        // This thread, and the receiver threads it starts, live in the tool's namespace.
        QVERIFY2(network.enterTool(), "cannot enter the tool namespace");

        QFile record(dir.filePath(QStringLiteral("udpserver.json")));
        QVERIFY(record.open(QIODevice::WriteOnly));
        record.write(bytes(udpServerRecord("DEV-A")));
        record.close();
        devices.push_back({"198.18.0.11", {"--record", record.fileName()}, {}, {}});
        devices.push_back({"198.18.0.12",
                           {"--mode", "MQTT", "--type", "SNC-100-WiFi-LTE", "--id", "DEV-M"},
                           {},
                           {}});
        devices.push_back({"198.18.0.13", {"--mode", "TCPClient", "--id", "TWIN"}, {}, {}});
        devices.push_back({"198.18.0.14", {"--mode", "TCPClient", "--id", "TWIN"}, {}, {}});
        for (VirtualDevice& d : devices) {
            d.logPath = dir.filePath(d.address + QStringLiteral(".log"));
            d.process = std::make_unique<QProcess>();
            d.process->setProcessChannelMode(QProcess::MergedChannels);
            d.process->start(QStringLiteral("ip"), QStringList{"netns", "exec", network.peerNs,
                                                               QStringLiteral(SNC_DEVICE_BINARY)} +
                                                       d.options +
                                                       QStringList{"--log", d.logPath, d.address});
            QVERIFY(d.process->waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(
                (d.process->waitForReadyRead(50), d.process->peek(4096).contains("listening")),
                10000);
        }
    }

    void cleanupTestCase() {
        for (VirtualDevice& d : devices) {
            if (d.process) {
                d.process->terminate();
                d.process->waitForFinished(3000);
            }
        }
        devices.clear();
        network.tearDown();
    }

    void init() {
        unexpectedBoxes = std::make_unique<BoxRecorder>();
        w = std::make_unique<MainWindow>();
        list = w->findChild<QTreeView*>(QStringLiteral("twDevList"));
        QVERIFY(list);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }
    void cleanup() { w.reset(); }

    void refreshListsEveryDeviceOnce() {
        FIND_CHILD(adapters, QComboBox, *w, "netLocalHost");
        QCOMPARE(adapters->currentText(), toolAddress);
        QVERIFY(w->endpoint());
        refreshAndWaitForAnswers();
        QCOMPARE(cellText(list, rowOf("DEV-A"), 2), QStringLiteral("198.18.0.11"));
        QCOMPARE(cellText(list, rowOf("DEV-M"), 1), QStringLiteral("SNC-100-WiFi-LTE"));
        QCOMPARE(cellText(list, rowOf("DEV-M"), 2), QStringLiteral("198.18.0.12"));
        // Two devices with one ID share a row showing whichever answered last.
        const QString twinIp = cellText(list, rowOf("TWIN"), 2);
        QVERIFY(twinIp == "198.18.0.13" || twinIp == "198.18.0.14");
        QCOMPARE(QString::fromStdString(w->registry().address("TWIN")->ip), twinIp);

        // Every device received exactly the 21-byte query.
        for (const VirtualDevice& d : devices)
            QCOMPARE(wireLog(d).value(0), QStringLiteral(R"({"Command": "config"})"));

        // Refreshing again lists nobody twice and keeps the order of first answers.
        QStringList order;
        for (int i = 0; i < 3; ++i)
            order << cellText(list, i, 0);
        refreshAndWaitForAnswers();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(cellText(list, i, 0), order[i]);
    }

    void clickFillsFormAndWriteReachesDevice() {
        refreshAndWaitForAnswers();
        clickRow(list, rowOf("DEV-M"));
        QCOMPARE(w->form().fields().text("devID").get(), QStringLiteral("DEV-M"));
        QCOMPARE(w->form().fields().choice("devWorkMode").text(), QStringLiteral("MQTT"));

        clickRow(list, rowOf("DEV-A"));
        QCOMPARE(w->form().fields().text("devID").get(), QStringLiteral("DEV-A"));
        auto* port = qobject_cast<QLineEdit*>(w->form().fields().widget("devLocalPort"));
        QVERIFY(port);
        port->setFocus();
        port->selectAll();
        QTest::keyClicks(port, QStringLiteral("8123"));
        const auto before = wireLog(device("198.18.0.11")).size();
        press(*w, "devWriteConfigButton");
        QTRY_COMPARE(wireLog(device("198.18.0.11")).size(), before + 1);
        QCOMPARE(
            wireLog(device("198.18.0.11")).last(),
            QStringLiteral(
                R"({"Command": "config", "MACAddr": "02:00:00:00:00:0a", "WorkMode": "UDPServer", )"
                R"("DHCP": false, "LocalIP": "198.18.0.11", "LocalPort": 8123, "Gateway": "198.18.0.254", )"
                R"("NetMask": "255.255.255.0", "DNS": "198.18.0.254", "RemoteHost": "198.18.0.1", )"
                R"("RemotePort": 9000, "Baud": 115200, "DataBit": 8, "StopBit": 1, "Parity": "None", )"
                R"("Flowctrl": "None", "ByteTimeout": 4, "SerialHeartBitEnable": false, )"
                R"("SerialIdleReboot": 0, "NetIdleReboot": 0})"));

        // The next refresh shows the new setting: the device is selected, so its record fills.
        port->setText(QStringLiteral("1"));
        press(*w, "netConButton");
        QTRY_COMPARE_WITH_TIMEOUT(port->text(), QStringLiteral("8123"), 10000);
        QCOMPARE(w->registry().find("DEV-A")->at("LocalPort").get<int>(), 8123);
    }

    void maintenanceCommandsArriveExactly() {
        refreshAndWaitForAnswers();
        clickRow(list, rowOf("DEV-M"));
        VirtualDevice& d = device("198.18.0.12");
        const int before = int(wireLog(d).size());
        press(*w, "devRestartButton");
        press(*w, "devFactoryResetButton");
        w->form().fields().text("devUpgradeMajorVersion").set(QStringLiteral("3"));
        w->form().fields().text("devUpgradeMinorVersion").set(QStringLiteral("2"));
        press(*w, "devUpgradeButton");
        QTRY_COMPARE(int(wireLog(d).size()), before + 3);
        QCOMPARE(wireLog(d).mid(before),
                 (QStringList{R"({"Command": "reboot"})", R"({"Command": "reload"})",
                              R"({"Command": "update", "MajorVersion": 3, "MinorVersion": 2})"}));
        // Nothing reached the other devices.
        QCOMPARE(wireLog(device("198.18.0.11")).filter(QStringLiteral("reboot")).size(), 0);
    }
};

QTEST_MAIN(TestEndToEnd)
#include "test_e2e.moc"
