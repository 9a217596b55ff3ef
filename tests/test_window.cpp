// Start-up of the main window: construction, adapter choice, icon, layout and the logo link.
#include "app/window.h"
#include "discovery/adapterlock.h"
#include "discovery/netcards.h"
#include "discovery/udpsearch.h"
#include "loopback.h"
#include "support.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLockFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QUrl>
#include <QWheelEvent>

using discovery::InterfaceAddress;
using discovery::NetInterface;

namespace {

// The adapters' addresses belong to this process only: a suite running at the same time binds
// others, and a window locks the adapter it binds.
const std::string firstIp = loopbackIp(1);
const std::string secondIp = loopbackIp(2);

std::vector<NetInterface> hostWith(std::vector<NetInterface> interfaces) {
    NetInterface lo{
        "lo",
        {{InterfaceAddress::Family::IPv4, "127.0.0.1"}, {InterfaceAddress::Family::IPv6, "::1"}}};
    interfaces.insert(interfaces.begin(), lo);
    return interfaces;
}

void useInterfaces(std::vector<NetInterface> interfaces) {
    discovery::interfaceSource() = [interfaces] { return interfaces; };
}

// One interface with two addresses: two adapter entries.
void useTwoAddresses() {
    useInterfaces(hostWith({{"eth0",
                             {{InterfaceAddress::Family::IPv4, firstIp},
                              {InterfaceAddress::Family::IPv4, secondIp}}}}));
}

} // namespace

class UrlSink : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> opened;
  public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

class TestWindow : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void init() {
        useInterfaces(hostWith({{"eth0", {{InterfaceAddress::Family::IPv4, firstIp}}}}));
    }
    void cleanup() { discovery::interfaceSource() = discovery::platformInterfaces; }

    void startsWithTitleColumnsAndBoundAdapter() {
        BoxRecorder boxes;
        window w;
        QCOMPARE(w.windowTitle(), QStringLiteral("网络转串口设备配置工具"));
        QVERIFY(boxes.boxes.isEmpty());
        for (const char* name :
             {"leftFrame", "rightFrame", "right1Frame", "frameHeader", "frameDevList", "imgLabel",
              "netCfgColum", "netCfgLine1", "netCfgLine2", "netLableLocalHost", "netLocalHost",
              "netConButton", "twDevList", "vsbDevList"})
            QVERIFY2(w.findChild<QWidget*>(QString::fromLatin1(name)), name);
        FIND_CHILD(label, QLabel, w, "netLableLocalHost");
        QCOMPARE(label->text(), QStringLiteral("本机网卡"));
        FIND_CHILD(button, QPushButton, w, "netConButton");
        QCOMPARE(button->text(), QStringLiteral("刷新设备列表"));
        FIND_CHILD(adapters, QComboBox, w, "netLocalHost");
        QCOMPARE(adapters->count(), 1);
        QCOMPARE(adapters->currentText(), QString::fromStdString(firstIp));
        QVERIFY(!adapters->isEditable());
        QCOMPARE(w.adapters().netCards(), std::vector<std::string>{firstIp});
        QVERIFY(w.endpoint());
        QCOMPARE(w.endpoint()->localIp(), firstIp);
        QCOMPARE(w.endpoint()->localPort(), 5003);
        QCOMPARE(w.adapters().localPort(), 5003);
        QCOMPARE(w.adapters().remotePort(), 5002);
        QVERIFY(w.registry().size() == 0);

        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        FIND_CHILD(left, QGroupBox, w, "leftFrame");
        FIND_CHILD(right, QGroupBox, w, "rightFrame");
        FIND_CHILD(right1, QGroupBox, w, "right1Frame");
        QVERIFY(left->title().isEmpty());
        QVERIFY(left->geometry().right() < right->geometry().left());
        QVERIFY(right->geometry().right() < right1->geometry().left());
    }

    void onlyLoopbackShowsAdapterBoxAndCompletesWindow() {
        useInterfaces(hostWith({}));
        BoxRecorder boxes;
        window w;
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("请选择网卡"));
        QCOMPARE(boxes.boxes[0].text,
                 QStringLiteral("请选择和设备所在局域网可互相ping通的本地网卡"));
        QVERIFY(boxes.boxes[0].modal);
        QVERIFY(!w.endpoint());
        FIND_CHILD(adapters, QComboBox, w, "netLocalHost");
        QCOMPARE(adapters->count(), 1);
        QCOMPARE(adapters->currentText(), QStringLiteral("本机无网卡"));
        // Construction went on after the box.
        QVERIFY(w.findChild<QTreeView*>(QStringLiteral("twDevList")));
        QVERIFY(w.findChild<QWidget*>(QStringLiteral("devWriteConfigButton")));

        // Choosing the placeholder again shows the box again; the refresh shows it too.
        adapters->activated(0);
        QCOMPARE(boxes.boxes.size(), 2);
        FIND_CHILD(button, QPushButton, w, "netConButton");
        DiagCapture out;
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(boxes.boxes.size(), 3);
        QCOMPARE(boxes.boxes[2].title, QStringLiteral("请选择网卡"));
        QCOMPARE(out.lines(), QStringList{QStringLiteral("finding")});
    }

    void choosingAdapterAgainRebindsSamePort() {
        useTwoAddresses();
        window w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        FIND_CHILD(adapters, QComboBox, w, "netLocalHost");
        QCOMPARE(adapters->count(), 2);
        QVERIFY(w.endpoint());
        pickEntry(adapters, 1);
        QVERIFY(w.endpoint());
        QCOMPARE(w.endpoint()->localIp(), secondIp);
        pickEntry(adapters, 0);
        QCOMPARE(w.endpoint()->localIp(), firstIp);
        DiagCapture out;
        pickEntry(adapters, 0); // the entry already shown
        QCOMPARE(out.lines().value(0), QStringLiteral("close"));
        QVERIFY(w.endpoint());
        QCOMPARE(w.endpoint()->localIp(), firstIp);
        QCOMPARE(w.endpoint()->localPort(), 5003);
    }

    // Only a pick from the open list changes the adapter: the wheel or a key over the closed
    // list leaves the entry and the endpoint alone.
    void closedAdapterListIgnoresWheelAndTyping_data() {
        QTest::addColumn<QString>("input");
        QTest::newRow("wheel down") << QStringLiteral("wheel");
        QTest::newRow("letter") << QStringLiteral("1");
        QTest::newRow("arrow down") << QStringLiteral("down");
        QTest::newRow("end") << QStringLiteral("end");
    }
    void closedAdapterListIgnoresWheelAndTyping() {
        QFETCH(QString, input);
        useTwoAddresses();
        window w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        FIND_CHILD(adapters, QComboBox, w, "netLocalHost");
        const SearchDevice* bound = w.endpoint();
        adapters->setFocus();
        DiagCapture out;
        if (input == QStringLiteral("wheel")) {
            const QPoint at = adapters->rect().center();
            QWheelEvent wheel(at, adapters->mapToGlobal(at), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(adapters, &wheel);
        } else if (input == QStringLiteral("down")) {
            QTest::keyClick(adapters, Qt::Key_Down);
        } else if (input == QStringLiteral("end")) {
            QTest::keyClick(adapters, Qt::Key_End);
        } else {
            QTest::keyClicks(adapters, input);
        }
        QCoreApplication::processEvents();
        QCOMPARE(adapters->currentIndex(), 0);
        QCOMPARE(w.endpoint(), bound);
        QCOMPARE(out.lines(), QStringList());
        QVERIFY(!adapters->view()->isVisible());
    }

    // A second copy on the adapter finds it taken: no endpoint, a line saying why, no box. A lock
    // left behind by a copy that died does not block.
    void secondCopyOnSameAdapterGetsNoEndpoint() {
        useInterfaces(hostWith({{"eth0", {{InterfaceAddress::Family::IPv4, firstIp}}}}));
        window first;
        QVERIFY(first.endpoint());
        {
            BoxRecorder boxes;
            DiagCapture out;
            window second;
            QVERIFY(!second.endpoint());
            QVERIFY(boxes.boxes.isEmpty());
            QVERIFY2(out.text().contains(
                         QStringLiteral("another copy of the tool is using the adapter ") +
                         QString::fromStdString(firstIp)),
                     qPrintable(out.text()));
            // Its refresh asks for an adapter, as for any window without an endpoint.
            press(second, "netConButton");
            QCOMPARE(boxes.boxes.size(), 1);
            QCOMPARE(boxes.boxes[0].title, QStringLiteral("请选择网卡"));
        }
        // The first copy still holds it after the second has gone.
        QVERIFY(first.endpoint());
    }

    void lockIsReleasedOnCloseAndAdapterChange() {
        useTwoAddresses();
        {
            window first;
            first.show();
            QVERIFY(QTest::qWaitForWindowActive(&first));
            FIND_CHILD(adapters, QComboBox, first, "netLocalHost");
            pickEntry(adapters, 1); // leaves the first address
            window second;          // binds the first entry
            QVERIFY(second.endpoint());
            QCOMPARE(second.endpoint()->localIp(), firstIp);
        }
        window third; // both have closed
        QVERIFY(third.endpoint());
    }

    void staleLockFromDeadCopyDoesNotBlock() {
        useInterfaces(hostWith({{"eth0", {{InterfaceAddress::Family::IPv4, firstIp}}}}));
        // A lock file as a live copy writes it, naming a process that has ended.
        const QString path = QString::fromStdString(discovery::AdapterLock::path(firstIp, 5003));
        QByteArray content;
        {
            QTemporaryDir dir;
            QLockFile model(dir.filePath(QStringLiteral("model.lock")));
            QVERIFY(model.tryLock(0));
            QFile file(dir.filePath(QStringLiteral("model.lock")));
            QVERIFY(file.open(QIODevice::ReadOnly));
            content = file.readAll();
        }
        QProcess ended;
        ended.start(QStringLiteral("true"), {});
        QVERIFY(ended.waitForStarted());
        const qint64 deadPid = ended.processId();
        QVERIFY(ended.waitForFinished());
        content = QByteArray::number(deadPid) + content.mid(content.indexOf('\n'));
        QFile stale(path);
        QVERIFY(stale.open(QIODevice::WriteOnly | QIODevice::Truncate));
        stale.write(content);
        stale.close();

        window w;
        QVERIFY(w.endpoint());
    }

    void bindFailureLeavesNoEndpointAndNoBox() {
        // 192.0.2.1 is not an address of this host: the bind fails.
        useInterfaces(hostWith({{"eth0", {{InterfaceAddress::Family::IPv4, "192.0.2.1"}}}}));
        BoxRecorder boxes;
        DiagCapture out;
        window w;
        QVERIFY(!w.endpoint());
        QVERIFY(boxes.boxes.isEmpty());
        QVERIFY(out.text().contains(QStringLiteral("192.0.2.1")));
    }

    void iconComesFromMemoryAndLeavesTmpIcoAlone() {
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        window w;
        w.setIconFromMemory();
        QVERIFY(!w.windowIcon().isNull());
        QCOMPARE(w.windowIcon().availableSizes().value(0), QSize(64, 64));
        QVERIFY(!QFile::exists(QStringLiteral("tmp.ico")));

        // An existing tmp.ico is the user's file: it must survive start-up unchanged.
        QFile mine(QStringLiteral("tmp.ico"));
        QVERIFY(mine.open(QIODevice::WriteOnly));
        mine.write("user data");
        mine.close();
        window again;
        again.setIconFromMemory();
        QVERIFY(mine.open(QIODevice::ReadOnly));
        QCOMPARE(mine.readAll(), QByteArray("user data"));
        QDir::setCurrent(previous);
    }

    void wideningWidensOnlySettingsColumns() {
        window w;
        w.resize(w.sizeHint());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        FIND_CHILD(left, QGroupBox, w, "leftFrame");
        FIND_CHILD(right, QGroupBox, w, "rightFrame");
        FIND_CHILD(right1, QGroupBox, w, "right1Frame");
        const int leftWidth = left->width();
        const int rightWidth = right->width();
        const int right1Width = right1->width();
        const int leftX = left->x();
        w.resize(w.width() + 400, w.height() + 100);
        QTRY_VERIFY(right->width() > rightWidth);
        QVERIFY(right1->width() > right1Width);
        QCOMPARE(left->width(), leftWidth);
        QCOMPARE(left->x(), leftX);
        FIND_CHILD(list, QTreeView, w, "twDevList");
        FIND_CHILD(header, QGroupBox, w, "frameHeader");
        QVERIFY(list->height() > 0);
        QCOMPARE(header->height(), header->sizeHint().height());
    }

    void logoPressOpensWebSite() {
        UrlSink sink;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &sink, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &sink, "open");
        window w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        FIND_CHILD(logo, QLabel, w, "imgLabel");
        FIND_CHILD(column, QWidget, w, "netCfgColum");
        QTest::mouseClick(column, Qt::LeftButton, {}, QPoint(2, 2));
        QVERIFY(sink.opened.isEmpty());
        QTest::mouseClick(logo, Qt::RightButton);
        QVERIFY(sink.opened.isEmpty());
        QTest::mouseClick(logo, Qt::LeftButton);
        QCOMPARE(sink.opened.size(), 1);
        QCOMPARE(sink.opened[0], QUrl(QStringLiteral(SNC_WEBSITE_URL)));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
};

QTEST_MAIN(TestWindow)
#include "test_window.moc"
