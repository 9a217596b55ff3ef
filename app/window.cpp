/*
 * Builds the main window: a left column with the logo, the adapter picker and the refresh button
 * above the device list, and a scrolled pair of settings columns, all placed with pack::add. The
 * constructor's order matters. The device list must exist before buildHeader, whose datagram
 * handler and endpoint hookup use it. buildHeader creates the adapter selector that DeviceActions
 * and buildStatusBar read, and buildStatusBar connects to the list view, so it must follow it.
 * Form button signals run a DeviceActions method, and showOutcome turns each Outcome into an
 * optional box and a status line.
 */
#include "app/window.h"

#include "actions/actions.h"
#include "app/icon.h"
#include "devicelist/devicelist.h"
#include "devicelist/devicelistview.h"
#include "discovery/adapterselector.h"
#include "discovery/udpsearch.h"
#include "form/form.h"
#include "layout/packlayout.h"
#include "protocol/diag.h"
#include "protocol/messages.h"
#include "widgets/contentscrollarea.h"
#include "widgets/enterclick.h"
#include "widgets/messagebox.h"
#include "widgets/pickonlycombobox.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QUrl>

#include <exception>

namespace {

QGroupBox* untitledGroup(QWidget* parent, const char* name) {
    auto* box = new QGroupBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

QWidget* plainContainer(QWidget* parent, const char* name) {
    auto* w = new QWidget(parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("网络转串口设备配置工具"));
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    setCentralWidget(central);

    using pack::Fill;
    using pack::Side;
    // The left column keeps its natural width (fill Y, no expand), while the scroll area expands
    // both ways to take the rest of the window.
    leftFrame = untitledGroup(central, "leftFrame");
    settingsScroll = new ContentScrollArea(central);
    settingsScroll->setObjectName(QStringLiteral("settingsScroll"));
    settingsColumns = plainContainer(settingsScroll, "settingsColumns");
    // The left column's slot widens with the window, like the two settings columns, and stays
    // empty. It is kept inside the scrolled part so that the left column keeps its natural width
    // and place, and a window at least as large as its contents looks as if nothing scrolled.
    auto* leftSlotSpare = plainContainer(settingsColumns, "leftSlotSpare");
    rightFrame = untitledGroup(settingsColumns, "rightFrame");
    right1Frame = untitledGroup(settingsColumns, "right1Frame");
    pack::add(central, leftFrame, {Side::Left, Fill::Y, false, Qt::AlignTop | Qt::AlignLeft, 5, 5});
    pack::add(central, settingsScroll,
              {Side::Left, Fill::Both, true, Qt::AlignTop | Qt::AlignLeft, 0, 0});
    // Fill::None with expand gives this child's slot the spare width while the widget itself keeps
    // its size.
    pack::add(settingsColumns, leftSlotSpare,
              {Side::Left, Fill::None, true, Qt::AlignTop | Qt::AlignLeft, 0, 0});
    pack::add(settingsColumns, rightFrame,
              {Side::Left, Fill::Both, true, Qt::AlignTop | Qt::AlignLeft, 5, 5});
    // The second settings column is packed from the right edge inwards, so it ends up after
    // rightFrame.
    pack::add(settingsColumns, right1Frame,
              {Side::Right, Fill::Both, true, Qt::AlignTop | Qt::AlignRight, 5, 5});

    frameHeader = untitledGroup(leftFrame, "frameHeader");
    frameDevList = plainContainer(leftFrame, "frameDevList");
    pack::add(leftFrame, frameHeader,
              {Side::Top, Fill::X, false, Qt::AlignTop | Qt::AlignLeft, 1, 5});
    pack::add(leftFrame, frameDevList,
              {Side::Top, Fill::Both, true, Qt::AlignTop | Qt::AlignLeft, 1, 5});

    // The device list takes what the endpoint receives from the start; its view comes later.
    deviceList = new devicelist::DeviceList(this);
    // Creates netAdapters and binds the first adapter; everything below that reads the selector
    // needs this first.
    buildHeader();

    // The view shows the list's model, and the list gets the view's selection model so it can read
    // which rows are selected.
    twDevList = devicelist::buildDeviceList(frameDevList, &deviceList->model());
    deviceList->setSelectionModel(twDevList->selectionModel());
    // A failure of showing the clicked device is only logged; the form keeps what it showed.
    connect(twDevList, &devicelist::DeviceListView::leftButtonReleased, this, [this] {
        if (const auto failure = deviceList->showSelected())
            diag::line("device list click failed: " + *failure);
    });

    settings = new form::Form(rightFrame, right1Frame, this);
    settingsScroll->setContents(settingsColumns);
    // Lets the list push a record into the form and ask the form whether it holds edits.
    deviceList->setFill(
        [this](const protocol::Json& record) { return settings->showRecord(record); });
    deviceList->setHoldsEdits([this] { return settings->holdsEdits(); });

    // The endpoint is passed as a lambda, so each action asks the selector at the moment of the
    // press; the remote port is read once here.
    deviceActions = std::make_unique<actions::DeviceActions>(
        *settings, *deviceList, [this] { return endpoint(); }, netAdapters->remotePort());
    // The raw pointer stays valid while the window owns deviceActions, and the connections have
    // `this` as context, so they end with the window.
    actions::DeviceActions* act = deviceActions.get();
    connect(settings, &form::Form::writeConfigClicked, this,
            [this, act] { showOutcome(act->writeConfig()); });
    connect(settings, &form::Form::restartClicked, this,
            [this, act] { showOutcome(act->restart()); });
    connect(settings, &form::Form::factoryResetClicked, this,
            [this, act] { showOutcome(act->factoryReset()); });
    connect(settings, &form::Form::upgradeClicked, this,
            [this, act] { showOutcome(act->upgrade()); });

    buildStatusBar();

    // Keyboard: F5 and Ctrl+R refresh; Enter presses the focused button, as Space does.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)}) {
        // Each shortcut clicks the refresh button, so a keyboard refresh goes through the same
        // handler and status messages.
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, netConButton, &QPushButton::click);
    }
    // Only buttons that exist at this point get the Enter behaviour.
    for (QPushButton* button : findChildren<QPushButton*>())
        clickOnEnter(button);
}

void MainWindow::buildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("statusBar"));
    statusMessage = new QLabel(bar);
    statusMessage->setObjectName(QStringLiteral("statusMessage"));
    // A long message is cut rather than widening the window; its tooltip has it whole.
    statusMessage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Stretch 1 lets the message take the free width; the two permanent labels sit at the right.
    bar->addWidget(statusMessage, 1);
    statusDevices = new QLabel(bar);
    statusDevices->setObjectName(QStringLiteral("statusDevices"));
    bar->addPermanentWidget(statusDevices);
    statusAdapter = new QLabel(bar);
    statusAdapter->setObjectName(QStringLiteral("statusAdapter"));
    bar->addPermanentWidget(statusAdapter);

    devicelist::DeviceList* list = deviceList;
    const auto showSearch = [this, list] { statusDevices->setText(list->searchText()); };
    connect(list, &devicelist::DeviceList::searchTextChanged, this, showSearch);
    // Called once now so the label is filled before the first change signal.
    showSearch();

    const auto showAdapter = [this] {
        const discovery::Endpoint* bound = endpoint();
        statusAdapter->setText(
            bound ? QStringLiteral("已绑定网卡 %1").arg(QString::fromStdString(bound->localIp()))
                  : QStringLiteral("未绑定网卡"));
    };
    connect(netAdapters, &discovery::AdapterSelector::endpointChanged, this, showAdapter);
    // The same first fill for the adapter label; it shows "no adapter" while the endpoint is null.
    showAdapter();

    connect(list, &devicelist::DeviceList::answerHeld, this, [this](const QString& id) {
        showMessage(QStringLiteral("设备 %1 报告了新的参数；参数区有未写入的修改，未更新，"
                                   "单击该设备可显示新参数")
                        .arg(id));
    });
    connect(list, &devicelist::DeviceList::senderConflict, this, &MainWindow::showMessage);

    // Keys move the selection without showing the device; say how to show it.
    connect(twDevList, &devicelist::DeviceListView::selectionMovedByKey, this, [this, list] {
        // The hint appears only when the form does not already show the newly selected device.
        const auto id = list->topmostSelectedId();
        if (id && settings->configuration().text("DevID") != *id)
            showMessage(QStringLiteral("已选中 %1，单击该设备可在参数区显示其参数")
                            .arg(QString::fromStdString(*id)));
    });
}

void MainWindow::showOutcome(const actions::Outcome& outcome) {
    // The box comes first and, unless a hook is set, blocks in exec(), so the status line changes
    // only after the user closes it.
    if (const auto text = actions::boxText(outcome))
        messagebox::information(this, QStringLiteral("错误"), *text);
    showMessage(actions::statusText(outcome));
}

void MainWindow::showMessage(const QString& text) {
    statusMessage->setText(text);
    statusMessage->setToolTip(text);
}

QSize MainWindow::openingSize() {
    // Sizes are only final once the style has seen every widget.
    ensurePolished();
    if (layout())
        layout()->activate();
    // For example, a hint of 1400×900 on an available area of 1280×1024 opens at 1280×900.
    return sizeHint().boundedTo(screen()->availableSize());
}

MainWindow::~MainWindow() {
    // Field checks stop and the adapter closes before the child widgets are destroyed.
    settings->stopFieldChecks();
    netAdapters->close();
}

discovery::Endpoint* MainWindow::endpoint() const {
    // Null while no adapter is bound; every caller here checks for that.
    return netAdapters->endpoint();
}

devicelist::DeviceRegistry& MainWindow::registry() {
    return deviceList->registry();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Stops the field checks when the window closes, before its destruction.
    settings->stopFieldChecks();
    QMainWindow::closeEvent(event);
}

void MainWindow::showAdapterBox() {
    messagebox::information(this, QStringLiteral("请选择网卡"),
                            QStringLiteral("请选择和设备所在局域网可互相ping通的本地网卡"));
}

void MainWindow::buildHeader() {
    using pack::Fill;
    using pack::Side;
#ifdef Q_OS_WIN
    logo = QPixmap(resourcePath(QStringLiteral("logo\\logo_blue.png")));
#else
    logo = QPixmap(resourcePath(QStringLiteral("logo/logo_blue.png")));
#endif
    // A missing logo is only logged; the label then shows an empty pixmap on its grey background.
    if (logo.isNull())
        diag::line("logo not found");
    imgLabel = new QLabel(frameHeader);
    imgLabel->setObjectName(QStringLiteral("imgLabel"));
    imgLabel->setPixmap(logo);
    imgLabel->setAutoFillBackground(true);
    QPalette palette = imgLabel->palette();
    palette.setColor(QPalette::Window, QColor(190, 190, 190));
    imgLabel->setPalette(palette);
    // The filter makes the logo clickable; eventFilter opens the website on a left press.
    imgLabel->installEventFilter(this);
    pack::add(frameHeader, imgLabel, {Side::Left, Fill::Both, false, Qt::AlignLeft, 6, 6});

    netCfgColum = untitledGroup(frameHeader, "netCfgColum");
    pack::add(frameHeader, netCfgColum,
              {Side::Left, Fill::X, true, Qt::AlignRight | Qt::AlignVCenter, 1, 5});
    netCfgLine1 = plainContainer(netCfgColum, "netCfgLine1");
    netCfgLine2 = plainContainer(netCfgColum, "netCfgLine2");
    for (QWidget* line : {netCfgLine1, netCfgLine2})
        pack::add(netCfgColum, line,
                  {Side::Top, Fill::X, true, Qt::AlignTop | Qt::AlignLeft, 1, 0});

    netLableLocalHost = new QLabel(QStringLiteral("本机网卡"), netCfgLine1);
    netLableLocalHost->setObjectName(QStringLiteral("netLableLocalHost"));
    netLableLocalHost->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    netLableLocalHost->setMinimumWidth(pack::chars(netLableLocalHost, 7));
    pack::add(netCfgLine1, netLableLocalHost,
              {Side::Left, Fill::X, true, Qt::AlignTop | Qt::AlignLeft, 5, 0});

    // The adapter changes only when the user picks one: every change re-binds the endpoint.
    netLocalHost = new PickOnlyComboBox(netCfgLine1);
    netLocalHost->setObjectName(QStringLiteral("netLocalHost"));
    netLocalHost->setMinimumWidth(pack::chars(netLocalHost, 13));
    // The combo lists the selector's cards; index 0 is chosen here and bound by bindChosen below.
    netAdapters = new discovery::AdapterSelector(protocol::toolPort, protocol::devicePort, this);
    for (const std::string& card : netAdapters->netCards())
        netLocalHost->addItem(QString::fromStdString(card));
    netLocalHost->setCurrentIndex(0);
    pack::add(netCfgLine1, netLocalHost,
              {Side::Right, Fill::X, true, Qt::AlignTop | Qt::AlignRight, 5, 0});
    connect(netAdapters, &discovery::AdapterSelector::adapterNeeded, this,
            &MainWindow::showAdapterBox);
    devicelist::DeviceList* list = deviceList;
    // Each datagram's lines are printed right before it is taken, in order of receipt.
    connect(netAdapters, &discovery::AdapterSelector::datagramsReceived, this,
            [list](const DatagramBatch& batch) {
                // `masked` is reused for each datagram of the batch: announce fills it, and
                // takeDatagram gets it only when announce returns true.
                std::string masked;
                list->takeAll(batch, [list, &masked](const Datagram& d) {
                    // An exception is caught per datagram, so one bad datagram is logged and the
                    // rest of the batch is still taken.
                    try {
                        if (discovery::announce(d, &masked))
                            list->takeDatagram(d.bytes, d.from, &masked);
                    } catch (const std::exception& e) {
                        diag::line(std::string("datagram handling failed: ") + e.what());
                    }
                });
                // Flushes once the whole batch is handled, so its lines appear together in receipt
                // order.
                diag::flush();
            });
    const auto bindChosen = [this] {
        netAdapters->bind(netLocalHost->currentText().toStdString());
    };
    // QComboBox::activated fires only on a user's pick, not on setCurrentIndex, so the explicit
    // call below does the first bind.
    connect(netLocalHost, &QComboBox::activated, this, bindChosen);
    bindChosen();

    netConButton = new QPushButton(QStringLiteral("刷新设备列表"), netCfgLine2);
    netConButton->setObjectName(QStringLiteral("netConButton"));
    // Like the actions, the list asks for the endpoint at each use rather than keeping one.
    deviceList->setEndpoint([this] { return endpoint(); }, netAdapters->remotePort());
    connect(deviceList, &devicelist::DeviceList::adapterNeeded, this, &MainWindow::showAdapterBox);
    // Another adapter's network needs a search of its own.
    connect(netAdapters, &discovery::AdapterSelector::endpointChanged, deviceList,
            &devicelist::DeviceList::stopRounds);
    connect(netConButton, &QPushButton::clicked, this, [this, list] {
        // Sent needs no message here: the devices label follows searchTextChanged.
        switch (list->refresh()) {
        case devicelist::DeviceList::Refresh::Sent:
            break;
        case devicelist::DeviceList::Refresh::NoEndpoint:
            showMessage(QStringLiteral("未搜索：未绑定网卡，请在“本机网卡”中选择网卡"));
            break;
        case devicelist::DeviceList::Refresh::Failed:
            showMessage(QStringLiteral("搜索请求发送失败"));
            break;
        }
    });
    pack::add(netCfgLine2, netConButton,
              {Side::Left, Fill::X, true, Qt::AlignTop | Qt::AlignLeft, 5, 0});
}

void MainWindow::openWebsite(QMouseEvent*) {
    QDesktopServices::openUrl(QUrl(QStringLiteral(SNC_WEBSITE_URL)));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    try {
        // Only a left press on the logo opens the website.
        if (watched == imgLabel && event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton)
                openWebsite(mouse);
        }
    } catch (const std::exception& e) {
        // An exception from opening the link is logged rather than leaving the event filter.
        diag::line(std::string("failed: ") + e.what());
    }
    // The event always goes on to the base filter, so nothing is consumed here.
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::setIconFromMemory() {
    const std::string_view data{Icon::img};
    QPixmap pixmap;
    // The Base64 text is decoded and read as an ICO image; a failure is only logged, and the
    // window keeps its default icon.
    if (pixmap.loadFromData(QByteArray::fromBase64(QByteArray(data.data(), qsizetype(data.size()))),
                            "ICO"))
        setWindowIcon(QIcon(pixmap));
    else
        diag::line("window icon could not be decoded");
}
