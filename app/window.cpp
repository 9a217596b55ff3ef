#include "app/window.h"

#include "app/icon.h"
#include "app/messagebox.h"
#include "app/packing.h"
#include "discovery/udpsearch.h"
#include "form/fields.h"
#include "protocol/diag.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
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

window::window(QWidget* parent)
    : QMainWindow(parent), formFields(std::make_unique<form::Fields>()) {
    setWindowTitle(QStringLiteral("网络转串口设备配置工具"));
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    setCentralWidget(central);

    using pack::Fill;
    using pack::Side;
    leftFrame = untitledGroup(central, "leftFrame");
    rightFrame = untitledGroup(central, "rightFrame");
    right1Frame = untitledGroup(central, "right1Frame");
    pack::add(central, leftFrame, {Side::Left, Fill::Y, true, Qt::AlignTop | Qt::AlignLeft, 5, 5});
    pack::add(central, rightFrame,
              {Side::Left, Fill::Both, true, Qt::AlignTop | Qt::AlignLeft, 5, 5});
    pack::add(central, right1Frame,
              {Side::Right, Fill::Both, true, Qt::AlignTop | Qt::AlignRight, 5, 5});

    frameHeader = untitledGroup(leftFrame, "frameHeader");
    frameDevList = plainContainer(leftFrame, "frameDevList");
    pack::add(leftFrame, frameHeader,
              {Side::Top, Fill::X, false, Qt::AlignTop | Qt::AlignLeft, 1, 5});
    pack::add(leftFrame, frameDevList,
              {Side::Top, Fill::Both, true, Qt::AlignTop | Qt::AlignLeft, 1, 5});

    buildHeader();
    buildDevList();
    buildSettingsColumns();
}

window::~window() {
    stopFieldChecks();
    if (netObj)
        netObj->close();
}

void window::closeEvent(QCloseEvent* event) {
    stopFieldChecks();
    QMainWindow::closeEvent(event);
}

void window::stopFieldChecks() {
    for (form::LineField* field : findChildren<form::LineField*>())
        field->blockSignals(true);
}

void window::buildHeader() {
    using pack::Fill;
    using pack::Side;
#ifdef Q_OS_WIN
    logo = QPixmap(resource_path(QStringLiteral("logo\\logo_blue.png")));
#else
    logo = QPixmap(resource_path(QStringLiteral("logo/logo_blue.png")));
#endif
    if (logo.isNull())
        diag::line("logo not found");
    imgLabel = new QLabel(frameHeader);
    imgLabel->setObjectName(QStringLiteral("imgLabel"));
    imgLabel->setPixmap(logo);
    imgLabel->setAutoFillBackground(true);
    QPalette palette = imgLabel->palette();
    palette.setColor(QPalette::Window, QColor(190, 190, 190));
    imgLabel->setPalette(palette);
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

    netLocalHost = new QComboBox(netCfgLine1);
    netLocalHost->setObjectName(QStringLiteral("netLocalHost"));
    netLocalHost->setMinimumWidth(pack::chars(netLocalHost, 13));
    netCardGet();
    netLocalHost->setCurrentIndex(0);
    connect(netLocalHost, &QComboBox::activated, this, &window::netLocalHostChange);
    pack::add(netCfgLine1, netLocalHost,
              {Side::Right, Fill::X, true, Qt::AlignTop | Qt::AlignRight, 5, 0});

    netLocalPort = 5003;
    netRemotePort = 5002;
    bindSelectedAdapter();

    netConButton = new QPushButton(QStringLiteral("刷新设备列表"), netCfgLine2);
    netConButton->setObjectName(QStringLiteral("netConButton"));
    connect(netConButton, &QPushButton::clicked, this, &window::netDeviceFind);
    pack::add(netCfgLine2, netConButton,
              {Side::Left, Fill::X, true, Qt::AlignTop | Qt::AlignLeft, 5, 0});
}

void window::open_website(QMouseEvent*) {
    QDesktopServices::openUrl(QUrl(QStringLiteral(SNC_WEBSITE_URL)));
}

bool window::eventFilter(QObject* watched, QEvent* event) {
    try {
        if (watched == imgLabel && event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton)
                open_website(mouse);
        } else if (twDevList && event->type() == QEvent::MouseButtonRelease &&
                   isDevListPart(watched)) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton)
                twDevListClick(mouse);
        }
    } catch (const std::exception& e) {
        diag::line(std::string("failed: ") + e.what());
    }
    return QMainWindow::eventFilter(watched, event);
}

void window::setIconFromMemory() {
    const std::string_view data{Icon::img};
    QPixmap pixmap;
    if (pixmap.loadFromData(QByteArray::fromBase64(QByteArray(data.data(), qsizetype(data.size()))),
                            "ICO"))
        setWindowIcon(QIcon(pixmap));
    else
        diag::line("window icon could not be decoded");
}
