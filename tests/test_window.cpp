// Start-up of the main window: construction, adapter choice, icon, layout and the logo link.
#include "app/fonts.h"
#include "app/translations.h"
#include "app/window.h"
#include "discovery/adapterlock.h"
#include "discovery/netcards.h"
#include "discovery/udpsearch.h"
#include "loopback.h"
#include "support.h"
#include "test_form_records.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionFrame>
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
// The second address, paired with firstIp on one interface by useTwoAddresses so tests can move
// the bound adapter between two entries.
const std::string secondIp = loopbackIp(2);

std::vector<NetInterface> hostWith(std::vector<NetInterface> interfaces) {
    NetInterface lo{
        "lo",
        {{InterfaceAddress::Family::IPv4, "127.0.0.1"}, {InterfaceAddress::Family::IPv6, "::1"}}};
    // Loopback goes first, ahead of eth0: a window that simply bound the first interface listed
    // would fail the firstIp checks.
    interfaces.insert(interfaces.begin(), lo);
    return interfaces;
}

void useInterfaces(std::vector<NetInterface> interfaces) {
    // The lambda captures the vector by value, so the list outlives this call. The source stays
    // replaced until cleanup() puts discovery::platformInterfaces back, and every MainWindow built
    // in between is expected to see this list.
    discovery::interfaceSource() = [interfaces] { return interfaces; };
}

// One interface with two addresses: two adapter entries.
void useTwoAddresses() {
    // Two IPv4 addresses on eth0 give the combo box two entries: index 0 is firstIp and index 1 is
    // secondIp, as the rebinding and lock tests rely on.
    useInterfaces(hostWith({{"eth0",
                             {{InterfaceAddress::Family::IPv4, firstIp},
                              {InterfaceAddress::Family::IPv4, secondIp}}}}));
}

} // namespace

// Takes the place of the desktop's http and https handlers in logoPressOpensWebSite.
// QDesktopServices calls the slot by the name "open", so that slot must keep its name and stay a
// slot. Each URL the window asks to open is recorded here instead of reaching a browser.
class UrlSink : public QObject {
    Q_OBJECT
  public:
    // URLs in arrival order; after the clicks the test expects exactly one.
    QList<QUrl> opened;
  public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

// Each test function builds its own MainWindow against the fake interface list. init() and
// cleanup() run around every function and every data row, so a test that calls useInterfaces again
// overrides the list for itself only.
class TestWindow : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void init() {
        // The default host has one adapter address, firstIp on eth0, which most tests expect the
        // window to bind.
        useInterfaces(hostWith({{"eth0", {{InterfaceAddress::Family::IPv4, firstIp}}}}));
    }
    // Restores the real interface source, so nothing run after this function sees a fake list.
    void cleanup() { discovery::interfaceSource() = discovery::platformInterfaces; }

    void startsWithTitleColumnsAndBoundAdapter() {
        // Made before the window, so a box raised during construction is recorded; the empty list
        // shows that a single-adapter start needs no prompt.
        BoxRecorder boxes;
        MainWindow w;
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
        // lo is present, yet only eth0's address becomes an entry.
        QCOMPARE(adapters->count(), 1);
        QCOMPARE(adapters->currentText(), QString::fromStdString(firstIp));
        QVERIFY(!adapters->isEditable());
        QCOMPARE(w.adapters().netCards(), std::vector<std::string>{firstIp});
        QVERIFY(w.endpoint());
        QCOMPARE(w.endpoint()->localIp(), firstIp);
        // 5003 is the tool's own port and 5002 the devices' port, the same pair the namespace
        // tests send between.
        QCOMPARE(w.endpoint()->localPort(), 5003);
        QCOMPARE(w.adapters().localPort(), 5003);
        QCOMPARE(w.adapters().remotePort(), 5002);
        QVERIFY(w.registry().size() == 0);

        // Geometry means something only once the window is shown and exposed, because the layout
        // has not run before that.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        FIND_CHILD(left, QGroupBox, w, "leftFrame");
        FIND_CHILD(right, QGroupBox, w, "rightFrame");
        FIND_CHILD(right1, QGroupBox, w, "right1Frame");
        QVERIFY(left->title().isEmpty());
        // The settings columns sit in a scroll area: compare where the window shows them.
        const auto shown = [&w](const QWidget* column) {
            return QRect(column->mapTo(&w, QPoint(0, 0)), column->size());
        };
        // Columns must read left, right, right1 without overlapping. They are measured in window
        // coordinates because their own x() is relative to the scroll area's contents.
        QVERIFY(shown(left).right() < shown(right).left());
        QVERIFY(shown(right).right() < shown(right1).left());
    }

    // With loopback only, the window shows one modal adapter prompt, binds nothing, shows the
    // placeholder entry, and still builds the rest of the window.
    void onlyLoopbackShowsAdapterBoxAndCompletesWindow() {
        useInterfaces(hostWith({}));
        BoxRecorder boxes;
        MainWindow w;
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
        // A widget from the lower part of the form existing proves construction did not stop at
        // the box.
        QVERIFY(w.findChild<QWidget*>(QStringLiteral("devWriteConfigButton")));

        // Choosing the placeholder again shows the box again; the refresh shows it too.
        adapters->activated(0);
        // Emitting activated directly stands for the user choosing the placeholder; each choice
        // adds one more box.
        QCOMPARE(boxes.boxes.size(), 2);
        FIND_CHILD(button, QPushButton, w, "netConButton");
        // Captured from here on, so only the refresh's output is seen. With no endpoint, only
        // "finding" is printed, while refreshKeys also sees the broadcast target as a second line.
        DiagCapture out;
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(boxes.boxes.size(), 3);
        QCOMPARE(boxes.boxes[2].title, QStringLiteral("请选择网卡"));
        QCOMPARE(out.lines(), QStringList{QStringLiteral("finding")});
    }

    // Switching entries rebinds to the chosen address. Picking the entry already shown still
    // closes the endpoint and opens a new one on the same address and port 5003.
    void choosingAdapterAgainRebindsSamePort() {
        useTwoAddresses();
        MainWindow w;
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
        // value(0) gives an empty string when nothing was printed, so a missing "close" fails the
        // comparison instead of reading out of range.
        QCOMPARE(out.lines().value(0), QStringLiteral("close"));
        QVERIFY(w.endpoint());
        QCOMPARE(w.endpoint()->localIp(), firstIp);
        QCOMPARE(w.endpoint()->localPort(), 5003);
    }

    // Only a pick from the open list changes the adapter: the wheel or a key over the closed
    // list leaves the entry and the endpoint alone.
    void closedAdapterListIgnoresWheelAndTyping_data() {
        // A default QComboBox moves its current item on a wheel notch, Down or End while closed,
        // and on typed text that matches an entry. Each row checks that this window blocks one of
        // these paths.
        QTest::addColumn<QString>("input");
        QTest::newRow("wheel down") << QStringLiteral("wheel");
        QTest::newRow("letter") << QStringLiteral("1");
        QTest::newRow("arrow down") << QStringLiteral("down");
        QTest::newRow("end") << QStringLiteral("end");
    }
    void closedAdapterListIgnoresWheelAndTyping() {
        QFETCH(QString, input);
        useTwoAddresses();
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        FIND_CHILD(adapters, QComboBox, w, "netLocalHost");
        const discovery::Endpoint* bound = w.endpoint();
        // Focus goes to the combo box so the key events reach it; the saved endpoint pointer is
        // the reference for "not rebound".
        adapters->setFocus();
        DiagCapture out;
        if (input == QStringLiteral("wheel")) {
            const QPoint at = adapters->rect().center();
            // angleDelta (0, -120) is one notch downward. sendEvent delivers it at once to the
            // combo box, without needing the pointer to hover over it.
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
        // Lets any queued reaction, such as a deferred rebind or popup, happen before the checks
        // so it would still be caught.
        QCoreApplication::processEvents();
        QCOMPARE(adapters->currentIndex(), 0);
        // The same pointer and an empty capture together show that no endpoint was closed or made.
        QCOMPARE(w.endpoint(), bound);
        QCOMPARE(out.lines(), QStringList());
        QVERIFY(!adapters->view()->isVisible());
    }

    // A second copy on the adapter finds it taken: no endpoint, a line saying why, no box. A lock
    // left behind by a copy that died does not block.
    void secondCopyOnSameAdapterGetsNoEndpoint() {
        // The same single-adapter host as init(), set again so the test reads on its own.
        useInterfaces(hostWith({{"eth0", {{InterfaceAddress::Family::IPv4, firstIp}}}}));
        MainWindow first;
        QVERIFY(first.endpoint());
        {
            BoxRecorder boxes;
            DiagCapture out;
            // Built while first still holds the adapter: it must report the conflict on the
            // diagnostic output, not in a box, and bind nothing.
            MainWindow second;
            QVERIFY(!second.endpoint());
            QVERIFY(boxes.boxes.isEmpty());
            QVERIFY2(out.text().contains(
                         QStringLiteral("another copy of the tool is using the adapter ") +
                         QString::fromStdString(firstIp)),
                     qPrintable(out.text()));
            // Its refresh asks for an adapter, as for any window without an endpoint.
            press(second, "netConButton");
            // The refresh treats a window without an endpoint like the loopback-only case and asks
            // for an adapter.
            QCOMPARE(boxes.boxes.size(), 1);
            QCOMPARE(boxes.boxes[0].title, QStringLiteral("请选择网卡"));
        }
        // The first copy still holds it after the second has gone.
        QVERIFY(first.endpoint());
    }

    // second can bind firstIp only if picking entry 1 in first released that address's lock. third
    // can bind only if destroying both windows at the closing brace released theirs.
    void lockIsReleasedOnCloseAndAdapterChange() {
        SKIP_UNDER_WINE();
        useTwoAddresses();
        {
            MainWindow first;
            first.show();
            QVERIFY(QTest::qWaitForWindowActive(&first));
            FIND_CHILD(adapters, QComboBox, first, "netLocalHost");
            pickEntry(adapters, 1); // leaves the first address
            MainWindow second;      // binds the first entry
            QVERIFY(second.endpoint());
            QCOMPARE(second.endpoint()->localIp(), firstIp);
        }
        MainWindow third; // both have closed
        QVERIFY(third.endpoint());
    }

    // Writes a lock file at the path AdapterLock uses for firstIp and port 5003, in QLockFile's
    // own layout but naming a process that has ended. The window is expected to bind anyway.
    void staleLockFromDeadCopyDoesNotBlock() {
        useInterfaces(hostWith({{"eth0", {{InterfaceAddress::Family::IPv4, firstIp}}}}));
        // A lock file as a live copy writes it, naming a process that has ended.
        const QString path = QString::fromStdString(discovery::AdapterLock::path(firstIp, 5003));
        QByteArray content;
        {
            // A real QLockFile in a throwaway directory supplies the layout; only its first line,
            // the pid, is replaced below. The directory and lock go away at the closing brace.
            QTemporaryDir dir;
            QLockFile model(dir.filePath(QStringLiteral("model.lock")));
            QVERIFY(model.tryLock(0));
            QFile file(dir.filePath(QStringLiteral("model.lock")));
            QVERIFY(file.open(QIODevice::ReadOnly));
            content = file.readAll();
        }
        QProcess ended;
        // Any program that ends at once: this one, listing its test functions.
        ended.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-functions")});
        QVERIFY(ended.waitForStarted());
        // Read between start and finish, because QProcess reports 0 as the id of a process that is
        // no longer running.
        const qint64 deadPid = ended.processId();
        QVERIFY(ended.waitForFinished());
        // Keeps the newline and everything after it, and puts the dead pid in front. For example,
        // "1234\nrest" with deadPid 5678 becomes "5678\nrest".
        content = QByteArray::number(deadPid) + content.mid(content.indexOf('\n'));
        // Truncate makes sure no longer, earlier content is left after the new bytes.
        QFile stale(path);
        QVERIFY(stale.open(QIODevice::WriteOnly | QIODevice::Truncate));
        stale.write(content);
        stale.close();

        // The pid in the lock no longer runs, so the lock must count as stale and the bind must go
        // ahead.
        MainWindow w;
        QVERIFY(w.endpoint());
    }

    void bindFailureLeavesNoEndpointAndNoBox() {
        SKIP_UNDER_WINE();
        // 192.0.2.1 is not an address of this host: the bind fails.
        useInterfaces(hostWith({{"eth0", {{InterfaceAddress::Family::IPv4, "192.0.2.1"}}}}));
        BoxRecorder boxes;
        DiagCapture out;
        MainWindow w;
        // A failed bind is reported on the diagnostic output with the address, with no box and no
        // endpoint.
        QVERIFY(!w.endpoint());
        QVERIFY(boxes.boxes.isEmpty());
        QVERIFY(out.text().contains(QStringLiteral("192.0.2.1")));
    }

    void iconComesFromMemoryAndLeavesTmpIcoAlone() {
        // An empty temporary working directory, so any tmp.ico found there was written during this
        // test.
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        MainWindow w;
        w.setIconFromMemory();
        QVERIFY(!w.windowIcon().isNull());
        // availableSizes().value(0) is an invalid QSize when the icon lists no sizes, so that case
        // fails the comparison instead of reading out of range.
        QCOMPARE(w.windowIcon().availableSizes().value(0), QSize(64, 64));
        QVERIFY(!QFile::exists(QStringLiteral("tmp.ico")));

        // An existing tmp.ico is the user's file: it must survive start-up unchanged.
        QFile mine(QStringLiteral("tmp.ico"));
        QVERIFY(mine.open(QIODevice::WriteOnly));
        mine.write("user data");
        mine.close();
        MainWindow again;
        again.setIconFromMemory();
        QVERIFY(mine.open(QIODevice::ReadOnly));
        QCOMPARE(mine.readAll(), QByteArray("user data"));
        QDir::setCurrent(previous);
    }

    // From the size hint, the extra 400 by 100 must go only to the right and right1 columns. The
    // left column keeps its width and x, the device list keeps a height, and the header stays at
    // its hint height.
    void wideningWidensOnlySettingsColumns() {
        MainWindow w;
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
        // Relayout after a resize arrives through events, so the first check waits for it; the
        // later ones then read settled geometry.
        QTRY_VERIFY(right->width() > rightWidth);
        QVERIFY(right1->width() > right1Width);
        QCOMPARE(left->width(), leftWidth);
        QCOMPARE(left->x(), leftX);
        FIND_CHILD(list, QTreeView, w, "twDevList");
        FIND_CHILD(header, QGroupBox, w, "frameHeader");
        QVERIFY(list->height() > 0);
        QCOMPARE(header->height(), header->sizeHint().height());
    }

    // The status bar names the bound adapter, or says there is none, and counts the devices.
    void statusBarShowsAdapterAndCount() {
        {
            MainWindow w;
            FIND_CHILD(adapter, QLabel, w, "statusAdapter");
            FIND_CHILD(devices, QLabel, w, "statusDevices");
            FIND_CHILD(message, QLabel, w, "statusMessage");
            QCOMPARE(adapter->text(),
                     QStringLiteral("已绑定网卡 ") + QString::fromStdString(firstIp));
            QCOMPARE(devices->text(), QStringLiteral("共 0 台设备"));
            QVERIFY(message->text().isEmpty());
            // Closing through the adapters object must update the label at once; no event loop
            // runs before the comparison.
            w.adapters().close();
            QCOMPARE(adapter->text(), QStringLiteral("未绑定网卡"));
        }
        // The recorder catches the adapter prompt that a loopback-only host raises at
        // construction.
        useInterfaces(hostWith({}));
        BoxRecorder boxes;
        MainWindow w;
        FIND_CHILD(adapter, QLabel, w, "statusAdapter");
        FIND_CHILD(message, QLabel, w, "statusMessage");
        QCOMPARE(adapter->text(), QStringLiteral("未绑定网卡"));
        press(w, "netConButton");
        // A refresh without an endpoint searches nothing and says why in the status message.
        QCOMPARE(message->text(), QStringLiteral("未搜索：未绑定网卡，请在“本机网卡”中选择网卡"));
    }

    void refreshKeys_data() {
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("F5") << QKeySequence(Qt::Key_F5);
        QTest::newRow("Ctrl+R") << QKeySequence(Qt::CTRL | Qt::Key_R);
    }
    void refreshKeys() {
        QFETCH(QKeySequence, keys);
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Wherever the focus is in the window.
        QWidget* field = w.form().fields().widget("devMAC");
        field->setFocus();
        // The focus change can arrive through the window system after setFocus, so the test waits
        // for it before sending the keys.
        QTRY_COMPARE(QApplication::focusWidget(), field);
        DiagCapture out;
        QTest::keySequence(field, keys);
        QCOMPARE(out.lines().value(0), QStringLiteral("finding"));
        // The second line is the broadcast target on the devices' port 5002, so each shortcut
        // starts the same search as the refresh button.
        QCOMPARE(out.lines().value(1), QStringLiteral("255.255.255.255:5002"));
    }

    // Enter and keypad Enter press the focused button, as Space does.
    void enterPressesFocusedButton_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    }
    void enterPressesFocusedButton() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Keeps whatever the two buttons print out of the test log.
        const DiagCapture quiet;
        for (const char* name : {"netConButton", "devRestartButton"}) {
            auto* button = w.findChild<QPushButton*>(QString::fromLatin1(name));
            QVERIFY2(button, name);
            button->setFocus();
            QSignalSpy clicked(button, &QPushButton::clicked);
            QTest::keyClick(button, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
            // wait() returns false after up to its default timeout if the click was already
            // emitted during keyClick. The OR accepts either a direct or a queued click, and the
            // next line insists on exactly one.
            QVERIFY2(clicked.wait() || clicked.count() == 1, name);
            QCOMPARE(clicked.count(), 1);
        }
    }

    // Tab runs through the button row as it reads, left to right.
    void buttonRowTabOrder() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        const QStringList order{"devUpgradeMajorVersion", "devUpgradeMinorVersion",
                                "devUpgradeButton",       "devWriteConfigButton",
                                "devFactoryResetButton",  "devRestartButton"};
        w.findChild<QWidget*>(order[0])->setFocus();
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), order[0]);
        // Each Tab goes to whichever widget holds focus now, so the test follows the chain the
        // window actually set up.
        for (qsizetype i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTRY_COMPARE(QApplication::focusWidget()->objectName(), order[i]);
        }
    }

    // At the opening size every field and button has at least its natural size, whether the
    // screen takes the whole window or not; widening changes none of those that do not expand.
    void openingSizeGivesEveryWidgetItsNaturalSize() {
        MainWindow w;
        w.resize(w.openingSize());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Only named line edits, combo boxes and buttons that would be visible in the window are
        // checked against their size hint.
        const QList<QWidget*> fields = w.form().dialogParent()->findChildren<QWidget*>();
        QList<QWidget*> checked;
        for (QWidget* widget : fields) {
            if (!qobject_cast<QLineEdit*>(widget) && !qobject_cast<QComboBox*>(widget) &&
                !qobject_cast<QAbstractButton*>(widget))
                continue;
            if (widget->objectName().isEmpty() || !widget->isVisibleTo(&w))
                continue;
            QVERIFY2(widget->width() >= widget->sizeHint().width(),
                     qPrintable(widget->objectName() + QStringLiteral(" %1 < %2")
                                                           .arg(widget->width())
                                                           .arg(widget->sizeHint().width())));
            checked << widget;
        }
        // More than 60 checked widgets keeps the filter from quietly passing with almost nothing
        // measured.
        QVERIFY(checked.size() > 60);

        const QStringList fixed{
            "devSerialBaud",          "devSerialStopBit",       "devWiFiMode",
            "devUpgradeMajorVersion", "devUpgradeMinorVersion", "devUpgradeButton",
            "devWriteConfigButton",   "devFactoryResetButton",  "devRestartButton",
            "devUpgradeFrame"};
        QMap<QString, QSize> before;
        for (const QString& name : fixed)
            before[name] = w.findChild<QWidget*>(name)->size();
        // The size hint plus 300 by 100 leaves room to grow; devMAC serves as a widget that does
        // grow.
        w.resize(w.sizeHint() + QSize(300, 100));
        FIND_CHILD(mac, QWidget, w, "devMAC");
        const int macWidth = mac->width();
        // The wait ends when devMAC has grown or the window is wider than its hint, which also
        // covers a screen too small to give devMAC more. Only then are the fixed widgets compared
        // with their earlier sizes.
        QTRY_VERIFY(mac->width() > macWidth || w.width() > w.sizeHint().width());
        for (const QString& name : fixed)
            QCOMPARE(w.findChild<QWidget*>(name)->size(), before[name]);
    }

    // At its natural size nothing scrolls; shrunk to 800 by 600 the settings columns scroll, and
    // every action button comes into view when it takes focus and can be pressed.
    void shrunkWindowKeepsButtonsReachable() {
        MainWindow w;
        w.resize(w.sizeHint());
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        FIND_CHILD(scroll, QScrollArea, w, "settingsScroll");
        // The window system may adjust the size after show, so the wait makes sure "nothing
        // scrolls" is checked at exactly the hint.
        QTRY_COMPARE(w.size(), w.sizeHint());
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());
        QVERIFY(!scroll->verticalScrollBar()->isVisible());

        const DiagCapture quiet;
        // 800 by 600 is below the hint in both directions, so both scroll bars are expected.
        w.resize(800, 600);
        QTRY_VERIFY(scroll->verticalScrollBar()->isVisible());
        QVERIFY(scroll->horizontalScrollBar()->isVisible());
        FIND_CHILD(list, QTreeView, w, "twDevList");
        QVERIFY(list->isVisible() && list->height() > 0);
        // Tab starts in the header, not in the scroll area.
        QVERIFY(scroll->focusPolicy() == Qt::NoFocus);
        for (const char* name : {"devRestartButton", "devUpgradeButton", "devWriteConfigButton",
                                 "devFactoryResetButton", "netConButton"}) {
            auto* button = w.findChild<QPushButton*>(QString::fromLatin1(name));
            QVERIFY2(button, name);
            button->setFocus();
            const auto shownIn = [button](const QWidget* area) {
                return QRect(button->mapTo(area, QPoint(0, 0)), button->size());
            };
            // A button inside the scroll area must have been scrolled into view by taking focus;
            // one outside it only has to lie inside the window.
            if (scroll->isAncestorOf(button))
                QTRY_VERIFY2(scroll->viewport()->rect().contains(shownIn(scroll->viewport())),
                             name);
            QVERIFY2(w.rect().contains(shownIn(&w)), name);
            QSignalSpy clicked(button, &QPushButton::clicked);
            // mouseClick lands on the button's centre, so a count of 1 shows the button is really
            // reachable where it is shown.
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(clicked.count(), 1);
        }
    }

    // Standard buttons read "确定" like the rest of the window.
    void qtTranslationsGiveChineseButtons() {
        // Without Qt's own translations loaded, the standard Ok button keeps its English text.
        QVERIFY(installQtTranslations(*QCoreApplication::instance()));
        QMessageBox box(QMessageBox::Information, QStringLiteral("错误"),
                        QStringLiteral("参数错误"), QMessageBox::Ok);
        QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    }

    // In "both", the expected family wins even though SimSun comes earlier in the list. A longer
    // name that only starts with a preferred family does not match. Matching ignores case and
    // returns the list's own spelling. Neither family, or an empty list, gives an empty QString.
    void preferredChineseFamily_data() {
        QTest::addColumn<QStringList>("families");
        QTest::addColumn<QString>("chosen");

        QTest::newRow("both") << QStringList{"Arial", "SimSun", "Microsoft YaHei"}
                              << "Microsoft YaHei";
        QTest::newRow("SimSun and a longer name")
            << QStringList{"Microsoft YaHei UI", "SimSun"} << "SimSun";
        QTest::newRow("other case") << QStringList{"Arial", "microsoft yahei"} << "microsoft yahei";
        QTest::newRow("neither") << QStringList{"WenQuanYi Micro Hei", "Tahoma"} << QString();
        QTest::newRow("none") << QStringList{} << QString();
    }

    void preferredChineseFamily() {
        QFETCH(QStringList, families);
        QFETCH(QString, chosen);
        // The global scope operator reaches the free function, which this test slot's name hides.
        QCOMPARE(::preferredChineseFamily(families), chosen);
    }

    // Without either font (Debian's fonts under wine, or any Linux) the font stays as it was.
    void fontKeptWithoutPreferredFamily() {
        // The check means something only where neither preferred family exists, so the test is
        // skipped elsewhere.
        if (!::preferredChineseFamily(QFontDatabase::families()).isEmpty())
            QSKIP("a preferred Chinese font is installed here");
        const QFont before = QApplication::font();
        // useChineseFont returns the family in effect, which here must be the unchanged one.
        QCOMPARE(useChineseFont(*qApp), before.family());
        QCOMPARE(QApplication::font(), before);
    }

    // Fields that only show what a device reports show its usual values whole, with the full text
    // as tooltip, and stay disabled.
    void shownOnlyFieldsShowWholeText() {
        MainWindow w;
        w.resize(w.sizeHint());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Starts from a full MQTT record for that device type, then overwrites the shown-only
        // fields with long values: for example, a 20-character DevID and ICCID and a 15-digit
        // IMEI.
        protocol::Json record = formrecords::record("MQTT", "SNC-1000-WiFi-LTE-CAT1");
        record["DevID"] = "ABCDEF0123456789ABCD";
        record["ICCID"] = "89860123456789012345";
        record["ModemIMEI"] = "356938035643809";
        record["WiFiIP"] = "192.168.100.200";
        record["ModemIP"] = "100.100.100.100";
        record["SoftVer"] = "V10.2.13";
        {
            // Showing this record must raise no box.
            BoxRecorder boxes;
            w.form().showRecord(record);
            QVERIFY(boxes.boxes.isEmpty());
        }
        for (const char* name : {"devID", "devSoftVer", "devHardVer", "devType", "devICCID",
                                 "devWiFiIp", "devModemIp", "devModemIMEI"}) {
            auto* field = w.findChild<QLineEdit*>(QString::fromLatin1(name));
            QVERIFY2(field, name);
            QVERIFY2(!field->isEnabled(), name);
            QCOMPARE(field->toolTip(), field->text());
            // Cursor at 0 means the start of the text is what shows if it ever overflows.
            QCOMPARE(field->cursorPosition(), 0);
            QStyleOptionFrame opt;
            opt.initFrom(field);
            // lineWidth is set so subElementRect returns the contents rect the line edit paints
            // its text into.
            opt.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, field);
            // The text's advance must fit this rect minus the 4 px of side margins: a 120 px rect
            // allows text up to 116 px.
            const QRect text =
                field->style()->subElementRect(QStyle::SE_LineEditContents, &opt, field);
            // The line edit keeps 2 px on each side of its text.
            QVERIFY2(field->fontMetrics().horizontalAdvance(field->text()) <= text.width() - 4,
                     qPrintable(QStringLiteral("%1: \"%2\" in %3 px")
                                    .arg(QString::fromLatin1(name), field->text())
                                    .arg(text.width())));
        }
    }

    // A click in the logo's column and a right click on the logo open nothing; only a left click
    // on the logo opens SNC_WEBSITE_URL, exactly once.
    void logoPressOpensWebSite() {
        UrlSink sink;
        // Both schemes go to the sink, so the check holds whichever scheme the site URL uses, and
        // no browser starts.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &sink, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &sink, "open");
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        FIND_CHILD(logo, QLabel, w, "imgLabel");
        FIND_CHILD(column, QWidget, w, "netCfgColum");
        // The click at (2, 2) lands in the column itself rather than on the logo, where
        // mouseClick's default centre point would go.
        QTest::mouseClick(column, Qt::LeftButton, {}, QPoint(2, 2));
        QVERIFY(sink.opened.isEmpty());
        QTest::mouseClick(logo, Qt::RightButton);
        QVERIFY(sink.opened.isEmpty());
        QTest::mouseClick(logo, Qt::LeftButton);
        QCOMPARE(sink.opened.size(), 1);
        QCOMPARE(sink.opened[0], QUrl(QStringLiteral(SNC_WEBSITE_URL)));
        // Unsetting the handlers gives the desktop's own URL handling back to the rest of the
        // process.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
};

// QTEST_MAIN creates a full QApplication, which the widgets need, unlike the GUI-less main of the
// namespace tests.
QTEST_MAIN(TestWindow)
#include "test_window.moc"
