// The refresh, the device registry and the list of discovered devices.
#include "app/window.h"
#include "devicelist/devicelistview.h"
#include "devicelist/devlist.h"
#include "discovery/udpsearch.h"
#include "layout/packlayout.h"
#include "protocol/diag.h"
#include "protocol/mask.h"
#include "protocol/messages.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTreeWidget>

#include <exception>
#include <stdexcept>

namespace devicelist {

std::vector<QTreeWidgetItem*> selectedRows(const QTreeWidget* list) {
    std::vector<QTreeWidgetItem*> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (QTreeWidgetItem* item = list->topLevelItem(i); item->isSelected())
            rows.push_back(item);
    }
    return rows;
}

std::optional<std::string> topmostSelectedId(const QTreeWidget* list) {
    const auto rows = selectedRows(list);
    if (rows.empty())
        return std::nullopt;
    return rows.front()->text(0).toStdString();
}

protocol::Json addrEntry(const Address& addr) {
    return protocol::Json::array({addr.ip, addr.port});
}

Address recordAddress(const protocol::Json& record) {
    const protocol::Json& addr = protocol::member(record, "addr");
    if (!addr.is_array() || addr.size() != 2 || !addr[0].is_string() ||
        !addr[1].is_number_unsigned())
        throw protocol::ProtocolError("registry entry has no sender address");
    return {addr[0].get<std::string>(), addr[1].get<std::uint16_t>()};
}

} // namespace devicelist

namespace {

struct Column {
    const char* id;
    const char* heading;
    int width;
};
constexpr Column tvDevListcolumns[] = {
    {"DevID", "设备ID", 120},
    {"DevType", "设备型号", 200},
    {"DevIP", "设备IP", 120},
};

} // namespace

void window::buildDevList() {
    using pack::Fill;
    using pack::Side;
    auto* view = new DeviceListView(frameDevList);
    twDevList = view;
    twDevList->setObjectName(QStringLiteral("twDevList"));
    twDevList->setRootIsDecorated(false);
    twDevList->setItemsExpandable(false);
    twDevList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    twDevList->setColumnCount(static_cast<int>(std::size(tvDevListcolumns)));
    QStringList headings;
    for (const Column& c : tvDevListcolumns)
        headings << QString::fromUtf8(c.heading);
    twDevList->setHeaderLabels(headings);
    QHeaderView* header = twDevList->header();
    header->setMinimumSectionSize(0);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignCenter);
    int columnsWidth = 0;
    for (int i = 0; i < twDevList->columnCount(); ++i) {
        header->setSectionResizeMode(i, QHeaderView::Fixed);
        twDevList->setColumnWidth(i, tvDevListcolumns[i].width);
        columnsWidth += tvDevListcolumns[i].width;
    }
    // The list asks for the room its columns need, so that all three show without scrolling.
    twDevList->setMinimumWidth(columnsWidth + 2 * twDevList->frameWidth());
    twDevList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A release on the rows is taken once the view has settled the selection; a release on the
    // headings changes no selection and is taken by the window's event filter.
    connect(view, &DeviceListView::leftButtonReleased, this, [this] { devListReleased(); });
    header->viewport()->installEventFilter(this);

    vsbDevList = new QScrollBar(Qt::Vertical, frameDevList);
    vsbDevList->setObjectName(QStringLiteral("vsbDevList"));
    // The list's own bar is hidden; this one mirrors it both ways.
    QScrollBar* inner = twDevList->verticalScrollBar();
    connect(inner, &QScrollBar::rangeChanged, vsbDevList, &QScrollBar::setRange);
    connect(inner, &QScrollBar::valueChanged, vsbDevList, &QScrollBar::setValue);
    connect(vsbDevList, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    vsbDevList->setRange(inner->minimum(), inner->maximum());

    pack::add(frameDevList, twDevList,
              {Side::Left, Fill::Both, true, Qt::AlignTop | Qt::AlignLeft, 0, 0});
    // The bar keeps its own width; spare width goes to the list.
    pack::add(frameDevList, vsbDevList,
              {Side::Right, Fill::Y, false, Qt::AlignTop | Qt::AlignRight, 0, 0});
}

bool window::isDevListHeading(QObject* object) const {
    return object == twDevList->header()->viewport();
}

void window::devListReleased() {
    try {
        twDevListClick(nullptr);
    } catch (const std::exception& e) {
        diag::line(std::string("device list click failed: ") + e.what());
    }
}

void window::netDeviceFind() {
    try {
        diag::line("finding");
        const std::string query = protocol::configQuery();
        if (!netObj) {
            showAdapterBox();
            return;
        }
        netObj->send(query, {"255.255.255.255", netRemotePort});
    } catch (const std::exception& e) {
        diag::line(std::string("refresh failed: ") + e.what());
    }
}

namespace {
// A failure after the row was added or updated: the record is stored and listed.
class ListedButNotShown : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
} // namespace

void window::devAdd(const std::string& devjson, const Address& addr) {
    bool stored = false;
    try {
        diag::line(protocol::maskPasswords(devjson) + ' ' + toString(addr));
        protocol::Json record = protocol::readJson(devjson);
        if (!record.is_object())
            throw protocol::ProtocolError("datagram is not a JSON object");
        const protocol::Json& id = protocol::member(record, "DevID");
        // A non-text ID could never be matched to its row again.
        if (!id.is_string())
            throw protocol::ProtocolError("\"DevID\" is not text");
        const std::string key = id.get<std::string>();
        record["addr"] = devicelist::addrEntry(addr);
        devs[key] = std::move(record);
        stored = true;
        devListUIAdd(devjson, addr);
    } catch (const ListedButNotShown& e) {
        diag::line(std::string("device record listed, form not filled: ") + e.what());
    } catch (const std::exception& e) {
        // Only a record that nothing kept is "dropped".
        diag::line(
            std::string(stored ? "device record stored, not listed: " : "device record dropped: ") +
            e.what());
    }
}

void window::devListUIAdd(const std::string& devjson, const Address& addr) {
    const protocol::Json record = protocol::readJson(devjson);
    const QString id = QString::fromStdString(protocol::member(record, "DevID").get<std::string>());
    const QStringList values{
        id, QString::fromStdString(protocol::fieldText(protocol::member(record, "DevType"))),
        QString::fromStdString(addr.ip)};

    QTreeWidgetItem* row = nullptr;
    for (int i = 0; i < twDevList->topLevelItemCount() && !row; ++i) {
        if (twDevList->topLevelItem(i)->text(0) == id)
            row = twDevList->topLevelItem(i);
    }
    if (!row) {
        row = new QTreeWidgetItem(twDevList);
        for (int c = 0; c < values.size(); ++c)
            row->setTextAlignment(c, Qt::AlignCenter);
    }
    for (int c = 0; c < values.size(); ++c)
        row->setText(c, values[c]);

    try {
        if (twDevList->topLevelItemCount() == 1) {
            twDevList->clearSelection();
            row->setSelected(true);
            twDevList->setCurrentItem(row, 0, QItemSelectionModel::NoUpdate);
            devUpdateParama(record);
        }
        const auto selected = devicelist::selectedRows(twDevList);
        if (selected.empty())
            throw protocol::ProtocolError("no device selected");
        if (selected.back()->text(0) == id)
            devUpdateParama(record);
    } catch (const std::exception& e) {
        throw ListedButNotShown(e.what());
    }
}

void window::twDevListClick(QMouseEvent*) {
    const auto id = devicelist::topmostSelectedId(twDevList);
    if (!id)
        return;
    const auto found = devs.find(*id);
    if (found == devs.end())
        throw protocol::ProtocolError("no record for the selected device");
    devUpdateParama(found->second);
}
