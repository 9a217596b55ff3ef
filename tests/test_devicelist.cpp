// The device list: records arriving over loopback, the registry, selection and clicks.
#include "app/window.h"
#include "devicelist/devicelist.h"
#include "discovery/adapterselector.h"
#include "discovery/netcards.h"
#include "discovery/udpsearch.h"
#include "fakedevice.h"
#include "form/fields.h"
#include "loopback.h"
#include "records.h"
#include "stdoutpipe.h"
#include "support.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeView>

#include <chrono>
#include <functional>
#include <thread>

namespace {
// Addresses of this process only: a suite running at the same time binds others.
const QString toolIp = loopback(1);
const QString ipA = loopback(2);
const QString ipB = loopback(3);
const QString ipC = loopback(4);

QStringList rowTexts(const QTreeView* list, int row) {
    return {cellText(list, row, 0), cellText(list, row, 1), cellText(list, row, 2)};
}

QString formId(MainWindow& w) {
    return w.form().fields().text("devID").get();
}
} // namespace

class TestDeviceList : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> w;
    std::unique_ptr<BoxRecorder> unexpectedBoxes; // no test may block on a box
    QTreeView* list = nullptr;

    // Sends a datagram to the tool and waits until the GUI thread has taken it. The window prints
    // the sender on a line of its own right before handling the datagram, in the same event-loop
    // turn; only lines printed after the send count, so an earlier datagram from the same device
    // cannot end the wait.
    void deliver(FakeDevice& device, const QByteArray& datagram, DiagCapture& out) {
        const qsizetype before = out.lines().size();
        const QString sender = device.ip + QLatin1Char(':') + QString::number(device.sourcePort());
        device.sendTo(toolIp, datagram);
        QTRY_VERIFY(out.lines().mid(before).contains(sender));
        QCoreApplication::processEvents();
    }

  private Q_SLOTS:
    void init() {
        unexpectedBoxes = std::make_unique<BoxRecorder>();
        useOnlyAdapter(toolIp);
        w = std::make_unique<MainWindow>();
        list = w->findChild<QTreeView*>(QStringLiteral("twDevList"));
        QVERIFY2(list, "missing widget: twDevList");
        QVERIFY(w->endpoint());
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }
    void cleanup() {
        closeWindow(w);
        unexpectedBoxes.reset();
        discovery::interfaceSource() = discovery::platformInterfaces;
    }

    void listHasHeadingsWidthsAndExtendedSelection() {
        QCOMPARE(list->model()->columnCount(), 3);
        QCOMPARE(list->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("设备ID"));
        QCOMPARE(list->model()->headerData(1, Qt::Horizontal).toString(),
                 QStringLiteral("设备型号"));
        QCOMPARE(list->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("设备IP"));
        QCOMPARE(list->columnWidth(0), 120);
        QCOMPARE(list->columnWidth(1), 200);
        QCOMPARE(list->columnWidth(2), 120);
        QCOMPARE(list->header()->minimumSectionSize(), 0);
        QVERIFY(!list->rootIsDecorated());
        QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    }

    void recordsAddSelectAndUpdateRows() {
        FakeDevice a(ipA);
        FakeDevice b(ipB);
        FakeDevice aMoved(ipC);
        QVERIFY(a.ready() && b.ready() && aMoved.ready());
        DiagCapture out;

        // The first record adds a row, selects it and fills the form.
        deliver(a, bytes(udpServerRecord("DEV-A")), out);
        QCOMPARE(rowCount(list), 1);
        QCOMPARE(rowTexts(list, 0), (QStringList{"DEV-A", "SNC-100", ipA}));
        QCOMPARE(list->model()->index(0, 1).data(Qt::TextAlignmentRole).toInt(),
                 int(Qt::AlignCenter));
        QVERIFY(isSelected(list, 0));
        QCOMPARE(formId(*w), QStringLiteral("DEV-A"));
        QCOMPARE((*w->registry().find("DEV-A")).at("addr"),
                 protocol::Json::array({ipA.toStdString(), a.sourcePort()}));

        // A second device is appended; selection and form stay.
        deliver(b, bytes(udpServerRecord("DEV-B", "SNC-200")), out);
        QCOMPARE(rowCount(list), 2);
        QCOMPARE(rowTexts(list, 1), (QStringList{"DEV-B", "SNC-200", ipB}));
        QVERIFY(isSelected(list, 0));
        QVERIFY(!isSelected(list, 1));
        QCOMPARE(formId(*w), QStringLiteral("DEV-A"));

        // The same device from another address keeps its row; IP and registry address change,
        // and the record replaces the old one whole.
        auto moved = udpServerRecord("DEV-A");
        moved.erase("HardVer");
        moved["Extra"] = "kept";
        deliver(aMoved, bytes(moved), out);
        QCOMPARE(rowCount(list), 2);
        QCOMPARE(rowTexts(list, 0), (QStringList{"DEV-A", "SNC-100", ipC}));
        const protocol::Json stored = *w->registry().find("DEV-A");
        QCOMPARE(stored.at("addr").at(0).get<std::string>(), ipC.toStdString());
        QVERIFY(!stored.contains("HardVer"));
        QCOMPARE(stored.at("Extra").get<std::string>(), std::string("kept"));
    }

    void datagramsThatCannotBeTaken_data() {
        QTest::addColumn<QByteArray>("datagram");
        QTest::newRow("not json") << QByteArray("hello");
        QTest::newRow("array") << QByteArray("[1, 2]");
        QTest::newRow("no DevID") << QByteArray(R"({"DevType": "SNC-100"})");
        QTest::newRow("DevID not text") << QByteArray(R"({"DevID": 7, "DevType": "SNC-100"})");
        QTest::newRow("no DevType") << QByteArray(R"({"DevID": "DEV-X"})");
    }
    void datagramsThatCannotBeTaken() {
        QFETCH(QByteArray, datagram);
        FakeDevice d(ipA);
        DiagCapture out;
        deliver(d, datagram, out);
        QCOMPARE(rowCount(list), 0);
        QCOMPARE(w->registry().size(), 0u);
        // The receiver prints the datagram and the sender, takeDatagram one line and one failure.
        QTRY_COMPARE(out.lines().size(), 4);
        QVERIFY2(out.lines().last().startsWith(QStringLiteral("device record dropped: ")),
                 qPrintable(out.lines().last()));
    }

    void recordWithoutSelectionUpdatesRowOnly() {
        FakeDevice a(ipA);
        FakeDevice b(ipB);
        DiagCapture out;
        deliver(a, bytes(udpServerRecord("DEV-A")), out);
        deliver(b, bytes(udpServerRecord("DEV-B")), out);
        list->clearSelection();
        deliver(b, bytes(udpServerRecord("DEV-B", "SNC-300")), out);
        QCOMPARE(rowTexts(list, 1).at(1), QStringLiteral("SNC-300"));
        QCOMPARE(formId(*w), QStringLiteral("DEV-A"));
        QCOMPARE(out.lines().last(),
                 QStringLiteral("device record listed, form not filled: no device selected"));
    }

    void singleRowIsSelectedAgainByEachRecord() {
        FakeDevice a(ipA);
        DiagCapture out;
        deliver(a, bytes(udpServerRecord("DEV-A")), out);
        list->clearSelection();
        w->form().fields().text("devLocalPort").set(QStringLiteral("1"));
        deliver(a, bytes(udpServerRecord("DEV-A")), out);
        QVERIFY(isSelected(list, 0));
        QCOMPARE(w->form().fields().text("devLocalPort").get(), QStringLiteral("8000"));
    }

    void recordOfLastSelectedDeviceRefillsForm() {
        FakeDevice a(ipA);
        FakeDevice b(ipB);
        DiagCapture out;
        deliver(a, bytes(udpServerRecord("DEV-A")), out);
        deliver(b, bytes(udpServerRecord("DEV-B")), out);
        clickRow(list, 1);
        QCOMPARE(formId(*w), QStringLiteral("DEV-B"));
        auto changed = udpServerRecord("DEV-B");
        changed["LocalPort"] = 8123;
        deliver(b, bytes(changed), out);
        QCOMPARE(w->form().fields().text("devLocalPort").get(), QStringLiteral("8123"));
        // A record of a device that is not the last selected row fills nothing.
        auto other = udpServerRecord("DEV-A");
        other["LocalPort"] = 8999;
        deliver(a, bytes(other), out);
        QCOMPARE(formId(*w), QStringLiteral("DEV-B"));
    }

    void clicksFillFromFirstSelectedRow() {
        FakeDevice a(ipA);
        FakeDevice b(ipB);
        DiagCapture out;
        deliver(a, bytes(udpServerRecord("DEV-A")), out);
        deliver(b, bytes(udpServerRecord("DEV-B")), out);

        clickRow(list, 1);
        QVERIFY(isSelected(list, 1));
        QCOMPARE(formId(*w), QStringLiteral("DEV-B"));

        // The keyboard moves the selection without filling the form.
        QTest::keyClick(list, Qt::Key_Up);
        QVERIFY(isSelected(list, 0));
        QCOMPARE(formId(*w), QStringLiteral("DEV-B"));

        // The next release, also on a heading, fills it from the first selected row.
        QTest::mouseClick(list->header()->viewport(), Qt::LeftButton, {}, QPoint(10, 5));
        QCOMPARE(formId(*w), QStringLiteral("DEV-A"));

        // With both rows selected the topmost one is shown; a right click does nothing.
        clickRow(list, 1);
        QCOMPARE(formId(*w), QStringLiteral("DEV-B"));
        const QRect first = list->visualRect(list->model()->index(0, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, first.center());
        QCOMPARE(devicelistSelection(), 2);
        QCOMPARE(formId(*w), QStringLiteral("DEV-A"));
    }

    // The form shows the topmost selected row as the view leaves the selection after the click,
    // also when the click lands on a row that was already selected.
    void clickShowsSelectionAsLeftByTheClick_data() {
        QTest::addColumn<QList<int>>("ctrlClicks"); // after a plain click on row 0
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("ctrl");
        QTest::addColumn<QList<int>>("selected");
        QTest::newRow("plain click on a selected lower row")
            << QList<int>{2} << 2 << false << QList<int>{2};
        QTest::newRow("plain click on the selected top row")
            << QList<int>{2} << 0 << false << QList<int>{0};
        QTest::newRow("ctrl click adds an upper row")
            << QList<int>{} << 1 << true << QList<int>{0, 1};
        QTest::newRow("ctrl click drops the top row")
            << QList<int>{2} << 0 << true << QList<int>{2};
        QTest::newRow("ctrl click drops the only row") << QList<int>{} << 0 << true << QList<int>{};
    }
    void clickShowsSelectionAsLeftByTheClick() {
        QFETCH(QList<int>, ctrlClicks);
        QFETCH(int, row);
        QFETCH(bool, ctrl);
        QFETCH(QList<int>, selected);
        FakeDevice a(ipA);
        FakeDevice b(ipB);
        FakeDevice c(ipC);
        DiagCapture out;
        deliver(a, bytes(udpServerRecord("DEV-A")), out);
        deliver(b, bytes(udpServerRecord("DEV-B")), out);
        deliver(c, bytes(udpServerRecord("DEV-C")), out);
        clickRow(list, 0);
        for (int r : ctrlClicks)
            clickRow(list, r, Qt::ControlModifier);
        const QString before = formId(*w);

        clickRow(list, row, ctrl ? Qt::ControlModifier : Qt::NoModifier);
        QList<int> now;
        for (int r = 0; r < rowCount(list); ++r)
            if (isSelected(list, r))
                now << r;
        QCOMPARE(now, selected);
        const QStringList ids{QStringLiteral("DEV-A"), QStringLiteral("DEV-B"),
                              QStringLiteral("DEV-C")};
        // With nothing selected the form keeps what it showed.
        QCOMPARE(formId(*w), selected.isEmpty() ? before : ids[selected.first()]);
    }

    // Whatever a datagram holds, taking it neither crashes nor prints a password.
    void hostileRecordsAreSurvived_data() {
        QTest::addColumn<QByteArray>("datagram");
        const auto with = [](const char* key, protocol::Json value) {
            auto r = udpServerRecord("DEV-H");
            r["Password"] = "s3cret";
            r["WorkMode"] = "VornCloud";
            r[key] = std::move(value);
            return bytes(r);
        };
        QTest::newRow("deep nesting") << QByteArray(1000, '[') + QByteArray(1000, ']');
        QTest::newRow("number beyond double") << QByteArray(R"({"DevID": "x", "n": 1e400})");
        QTest::newRow("NUL in text") << with("DevType", std::string("a\0b", 3));
        QTest::newRow("object as type") << with("DevType", protocol::Json::object({{"a", 1}}));
        QTest::newRow("null work mode") << with("WorkMode", nullptr);
        QTest::newRow("array as port") << with("LocalPort", protocol::Json::array({1, 2}));
        QTest::newRow("huge stop bits") << with("StopBit", 1e308);
        QTest::newRow("text as flag") << with("DHCP", "yes");
        QTest::newRow("negative rate") << with("Baud", -115200);
        QTest::newRow("control characters") << with("MACAddr", "\x01\x1f\x7f");
        QTest::newRow("password as object")
            << with("Password", protocol::Json::object({{"Password", "s3cret"}}));
    }
    void hostileRecordsAreSurvived() {
        QFETCH(QByteArray, datagram);
        DiagCapture out;
        w->devices().takeDatagram(datagram.toStdString(), {ipA.toStdString(), 5002});
        QVERIFY(!out.text().contains(QStringLiteral("s3cret")));
        // The window still takes a good record afterwards.
        w->devices().takeDatagram(bytes(udpServerRecord("DEV-OK")).toStdString(),
                                  {ipB.toStdString(), 5002});
        QVERIFY(w->registry().find("DEV-OK"));
    }

    void burstOfAnswersIsListedInOrder() {
        constexpr int devices = 300;
        FakeDevice d(ipA);
        DiagCapture out;
        for (int i = 0; i < devices; ++i)
            d.sendTo(toolIp, bytes(udpServerRecord("DEV-" + std::to_string(1000 + i))));
        QTRY_COMPARE_WITH_TIMEOUT(rowCount(list), devices, 20000);
        for (int i = 0; i < devices; ++i)
            QCOMPARE(cellText(list, i, 0), QStringLiteral("DEV-%1").arg(1000 + i));
        QCOMPARE(w->registry().size(), std::size_t(devices));

        // The list's scroll bar follows the list, and the list follows the bar.
        FIND_CHILD(bar, QScrollBar, *w, "vsbDevList");
        QTRY_VERIFY(bar->maximum() > 0);
        list->scrollTo(list->model()->index(devices - 1, 0));
        QCOMPARE(bar->value(), list->verticalScrollBar()->value());
        QVERIFY(bar->value() > 0);
        bar->setValue(0);
        QCOMPARE(list->verticalScrollBar()->value(), 0);
        QCOMPARE(list->indexAt(QPoint(5, 5)).row(), 0);
    }

    // Standard output that nobody reads while devices answer (each answer prints about 1 KB):
    // the list still grows, and the endpoint's receiver still ends within close()'s wait.
    void blockedStandardOutputDoesNotStopTheList() {
        constexpr int devices = 200;
        const std::size_t previousLimit = diag::setLimit(16 * 1024);
        FakeDevice d(ipA);
        {
            StdoutPipe out(4096);
            QVERIFY(out.redirected());
            for (int i = 0; i < devices; ++i)
                d.sendTo(toolIp, bytes(udpServerRecord("DEV-" + std::to_string(1000 + i))));
            QTRY_COMPARE_WITH_TIMEOUT(rowCount(list), devices, 20000);
            QVERIFY(w->endpoint()->close());
            w.reset();
        } // the pipe is closed unread: the write stuck in it fails
        diag::setLimit(previousLimit);
    }

    // While a search runs the status bar says so and counts the devices that answered it; two
    // seconds after the last answer it gives the number of devices listed.
    void statusBarFollowsSearch() {
        FakeDevice a(ipA);
        FakeDevice b(ipB);
        FakeDevice c(ipC);
        DiagCapture out;
        FIND_CHILD(devices, QLabel, *w, "statusDevices");
        QCOMPARE(devices->text(), QStringLiteral("共 0 台设备"));
        deliver(a, bytes(udpServerRecord("DEV-A")), out);
        deliver(b, bytes(udpServerRecord("DEV-B")), out);
        QCOMPARE(devices->text(), QStringLiteral("共 2 台设备"));

        press(*w, "netConButton");
        QCOMPARE(devices->text(), QStringLiteral("正在搜索设备…已有 0 台设备应答"));
        deliver(b, bytes(udpServerRecord("DEV-B")), out);
        deliver(b, bytes(udpServerRecord("DEV-B")), out); // one device, counted once
        deliver(c, bytes(udpServerRecord("DEV-C")), out);
        QCOMPARE(devices->text(), QStringLiteral("正在搜索设备…已有 2 台设备应答"));
        QTRY_COMPARE(devices->text(), QStringLiteral("共 3 台设备"));
        // An answer outside a search updates the count alone.
        FakeDevice d(loopback(5));
        deliver(d, bytes(udpServerRecord("DEV-D")), out);
        QCOMPARE(devices->text(), QStringLiteral("共 4 台设备"));
    }

    // A click on a heading sorts by its column, a second one reverses, and the form shows the
    // topmost selected row as it now stands. A device that answers again keeps its place.
    void headingClickSortsAndRefills() {
        FakeDevice a(ipA);
        FakeDevice b(ipB);
        FakeDevice c(ipC);
        DiagCapture out;
        deliver(b, bytes(udpServerRecord("DEV-B")), out);
        deliver(c, bytes(udpServerRecord("DEV-C")), out);
        deliver(a, bytes(udpServerRecord("DEV-A")), out);
        const auto ids = [this] {
            QStringList shown;
            for (int row = 0; row < rowCount(list); ++row)
                shown << cellText(list, row, 0);
            return shown;
        };
        QCOMPARE(ids(), (QStringList{"DEV-B", "DEV-C", "DEV-A"}));
        clickRow(list, 1);
        clickRow(list, 2, Qt::ControlModifier); // DEV-C and DEV-A
        QCOMPARE(formId(*w), QStringLiteral("DEV-C"));

        QHeaderView* header = list->header();
        const QPoint idHeading(header->sectionViewportPosition(0) + 20, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, idHeading);
        QCOMPARE(ids(), (QStringList{"DEV-A", "DEV-B", "DEV-C"}));
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        QVERIFY(isSelected(list, 0) && isSelected(list, 2) && !isSelected(list, 1));
        QCOMPARE(formId(*w), QStringLiteral("DEV-A"));

        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, idHeading);
        QCOMPARE(ids(), (QStringList{"DEV-C", "DEV-B", "DEV-A"}));
        QCOMPARE(formId(*w), QStringLiteral("DEV-C"));

        // Answering again from another address keeps the row where it is.
        FakeDevice bMoved(loopback(5));
        deliver(bMoved, bytes(udpServerRecord("DEV-B")), out);
        QCOMPARE(ids(), (QStringList{"DEV-C", "DEV-B", "DEV-A"}));
        QCOMPARE(cellText(list, 1, 2), loopback(5));
    }

    // Keys move the selection without filling the form (as before); the status bar says that a
    // click shows the device.
    void keyboardSelectionSaysHowToShowDevice() {
        FakeDevice a(ipA);
        FakeDevice b(ipB);
        DiagCapture out;
        deliver(a, bytes(udpServerRecord("DEV-A")), out);
        deliver(b, bytes(udpServerRecord("DEV-B")), out);
        FIND_CHILD(message, QLabel, *w, "statusMessage");
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Down);
        QVERIFY(isSelected(list, 1));
        QCOMPARE(formId(*w), QStringLiteral("DEV-A"));
        QCOMPARE(message->text(), QStringLiteral("已选中 DEV-B，单击该设备可在参数区显示其参数"));
        // Back on the device the form shows: nothing new to say.
        message->clear();
        QTest::keyClick(list, Qt::Key_Up);
        QVERIFY(message->text().isEmpty());
    }

    void refreshBroadcastsQuery() {
        DiagCapture out;
        FIND_CHILD(button, QPushButton, *w, "netConButton");
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(out.lines().value(0), QStringLiteral("finding"));
        QCOMPARE(out.lines().value(1), QStringLiteral("255.255.255.255:5002"));
    }

    // The query goes out again while a round lost answers, or, where losses cannot be seen,
    // brought new devices; at most five rounds. `lost`: what the system dropped in each round.
    void roundsAskAgainWhileAnswersAreLost_data() {
        QTest::addColumn<QList<int>>("lost"); // -1: the platform does not tell
        QTest::addColumn<bool>("newDevice");  // a device first answers in round 1
        QTest::addColumn<int>("rounds");
        QTest::addColumn<QString>("status");
        const QString one = QStringLiteral("共 1 台设备");
        QTest::newRow("nothing lost") << QList<int>{0} << true << 1 << one;
        QTest::newRow("lost in round 1")
            << QList<int>{3, 0} << false << 2 << QStringLiteral("共 0 台设备");
        QTest::newRow("lost in every round")
            << QList<int>{1, 2, 1, 1, 4} << true << 5
            << QStringLiteral("共 1 台设备（仍有 4 个应答被系统丢弃，可能有设备未列出；"
                              "请再次刷新，或调大接收缓冲区 net.core.rmem_max）");
        QTest::newRow("no count, new device") << QList<int>{-1, -1} << true << 2 << one;
        QTest::newRow("no count, nothing new")
            << QList<int>{-1} << false << 1 << QStringLiteral("共 0 台设备");
    }
    void roundsAskAgainWhileAnswersAreLost() {
        QFETCH(QList<int>, lost);
        QFETCH(bool, newDevice);
        QFETCH(int, rounds);
        QFETCH(QString, status);
        devicelist::DeviceList& devices = w->devices();
        devices.setQuiet(std::chrono::milliseconds(100), std::chrono::milliseconds(200));
        // Read once as a round starts and once as each round ends.
        int reads = 0;
        std::uint64_t total = 0;
        devices.setDropCounter([&]() -> std::optional<std::uint64_t> {
            const int ended = reads++ - 1;
            if (ended >= 0)
                total += std::uint64_t(std::max(0, lost.value(ended, 0)));
            if (lost.value(std::max(ended, 0)) < 0)
                return std::nullopt;
            return total;
        });
        FakeDevice a(ipA);
        DiagCapture out;
        press(*w, "netConButton");
        if (newDevice)
            deliver(a, bytes(udpServerRecord("DEV-A")), out);
        FIND_CHILD(statusDevices, QLabel, *w, "statusDevices");
        QTRY_COMPARE(statusDevices->text(), status);
        QCOMPARE(devices.round(), 0);
        QCOMPARE(out.lines().count(QStringLiteral("finding")), rounds);
        QCOMPARE(out.lines().filter(QStringLiteral("search round ")).size(), rounds);
        if (lost.value(0) >= 0)
            QVERIFY(out.lines().contains(
                QStringLiteral("search round 1: %1 new devices, %2 answers dropped by the system")
                    .arg(newDevice ? 1 : 0)
                    .arg(lost.value(0))));
    }

    // A refresh during the rounds starts them over; another adapter stops them.
    void refreshRestartsRoundsAndAdapterChangeStopsThem() {
        devicelist::DeviceList& devices = w->devices();
        devices.setQuiet(std::chrono::milliseconds(100), std::chrono::milliseconds(200));
        std::uint64_t total = 0;
        devices.setDropCounter([&]() -> std::optional<std::uint64_t> { return total += 1; });
        FIND_CHILD(statusDevices, QLabel, *w, "statusDevices");
        const DiagCapture quiet;
        press(*w, "netConButton");
        QTRY_COMPARE(devices.round(), 2);
        QCOMPARE(statusDevices->text(),
                 QStringLiteral("正在搜索设备（第 2 轮）…已有 0 台设备应答"));
        press(*w, "netConButton");
        QCOMPARE(devices.round(), 1);
        QTRY_COMPARE(devices.round(), 3);
        w->adapters().bind(toolIp.toStdString());
        QCOMPARE(devices.round(), 0);
        QTest::qWait(300);
        QCOMPARE(devices.round(), 0);
    }

    // A list filled up by made-up devices starts afresh on refresh, without what was received
    // before it, and lists the devices that answer.
    void fullListStartsAfreshOnRefresh() {
        w->registry().setMaxSize(2);
        FakeDevice a(ipA);
        FakeDevice b(ipB);
        DiagCapture out;
        deliver(a, bytes(udpServerRecord("FAKE-1")), out);
        deliver(a, bytes(udpServerRecord("FAKE-2")), out);
        FIND_CHILD(statusDevices, QLabel, *w, "statusDevices");
        QCOMPARE(statusDevices->text(),
                 QStringLiteral("共 2 台设备（列表已满，刷新将清空列表后重新搜索）"));
        // Received but not yet taken when the refresh comes.
        for (int i = 3; i < 6; ++i)
            a.sendTo(toolIp, bytes(udpServerRecord("FAKE-" + std::to_string(i))));
        QVERIFY(waitUntil([&] { return w->endpoint()->taken() >= 5; }));
        press(*w, "netConButton");
        QVERIFY(out.lines().contains(QStringLiteral("device list full: cleared for a new search")));
        QCOMPARE(rowCount(list), 0);
        QCOMPARE(w->registry().size(), std::size_t(0));
        deliver(b, bytes(udpServerRecord("DEV-B")), out);
        QCOMPARE(rowCount(list), 1);
        QCOMPARE(cellText(list, 0, 0), QStringLiteral("DEV-B"));
    }

  private:
    // Polls without running the event loop.
    static bool waitUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 5000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    }
    int devicelistSelection() const { return selectedCount(list); }
};

QTEST_MAIN(TestDeviceList)
#include "test_devicelist.moc"
