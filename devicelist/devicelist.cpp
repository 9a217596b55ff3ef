// The refresh, the device registry and the list of discovered devices.
#include "devicelist/devicelist.h"

#include "discovery/udpsearch.h"
#include "protocol/diag.h"
#include "protocol/mask.h"
#include "protocol/messages.h"

#include <QItemSelectionModel>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace devicelist {

namespace {
// A failure after the row was added or updated: the record is stored and listed.
class ListedButNotShown : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
} // namespace

DeviceList::DeviceList(QObject* parent, std::size_t maxDevices)
    : QObject(parent), devs(maxDevices) {
    searchEnd.setSingleShot(true);
    searchEnd.setInterval(searchQuiet);
    connect(&searchEnd, &QTimer::timeout, this, [this] {
        searching = false;
        Q_EMIT searchTextChanged();
    });
}

DeviceList::Refresh DeviceList::netDeviceFind() {
    try {
        diag::line("finding");
        const std::string query = protocol::configQuery();
        SearchDevice* netObj = endpoint ? endpoint() : nullptr;
        if (!netObj) {
            Q_EMIT adapterNeeded();
            return Refresh::NoEndpoint;
        }
        netObj->send(query, {"255.255.255.255", netRemotePort});
    } catch (const std::exception& e) {
        diag::line(std::string("refresh failed: ") + e.what());
        return Refresh::Failed;
    }
    rows.startRound();
    searching = true;
    searchEnd.start();
    Q_EMIT searchTextChanged();
    return Refresh::Sent;
}

void DeviceList::answersTaken() {
    if (listed == toldListed)
        return;
    toldListed = listed;
    if (searching)
        searchEnd.start();
    Q_EMIT searchTextChanged();
}

QString DeviceList::searchText() const {
    if (searching)
        return QStringLiteral("正在搜索设备…已有 %1 台设备应答").arg(rows.answeredInRound());
    return QStringLiteral("共 %1 台设备").arg(rows.totalRows());
}

void DeviceList::devAdd(const std::string& devjson, const Address& addr,
                        const std::string* masked) {
    bool stored = false;
    try {
        diag::line((masked ? *masked : protocol::maskPasswords(devjson)) + ' ' + toString(addr));
        protocol::Json record = protocol::readJson(devjson);
        devs.store(record, devjson, addr);
        stored = true;
        record["addr"] = DeviceRegistry::addrEntry(addr);
        devListUIAdd(record, addr);
    } catch (const ListedButNotShown& e) {
        diag::line(std::string("device record listed, form not filled: ") + e.what());
    } catch (const RegistryFull& e) {
        refused.add();
        if (const std::size_t n = refused.due())
            diag::line(std::string("device record dropped: ") + e.what() + ", " +
                       std::to_string(n) + " new devices not listed");
    } catch (const std::exception& e) {
        // Only a record that nothing kept is "dropped".
        diag::line(
            std::string(stored ? "device record stored, not listed: " : "device record dropped: ") +
            e.what());
    }
    if (batchDepth == 0) {
        rows.commit();
        answersTaken();
    }
}

void DeviceList::devListUIAdd(const protocol::Json& record, const Address& addr) {
    const QString id = QString::fromStdString(protocol::member(record, "DevID").get<std::string>());
    const QString type =
        QString::fromStdString(protocol::fieldText(protocol::member(record, "DevType")));
    rows.upsert(id, type, QString::fromStdString(addr.ip));
    ++listed;

    try {
        if (rows.totalRows() == 1) {
            // The only device is selected and shown; its row must be in the view for that.
            rows.commit();
            if (selection) {
                const QModelIndex first = rows.index(0, 0);
                selection->select(first,
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                selection->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
            }
            if (fill)
                fill(record);
        }
        const std::vector<int> selected = selectedRows();
        if (selected.empty())
            throw protocol::ProtocolError("no device selected");
        if (rows.idAt(selected.back()) == id && fill)
            fill(record);
    } catch (const std::exception& e) {
        throw ListedButNotShown(e.what());
    }
}

void DeviceList::twDevListClick() {
    const auto id = topmostSelectedId();
    if (!id)
        return;
    const std::optional<protocol::Json> record = devs.find(*id);
    if (!record)
        throw protocol::ProtocolError("no record for the selected device");
    if (fill)
        fill(*record);
}

std::vector<int> DeviceList::selectedRows() const {
    std::vector<int> out;
    if (!selection)
        return out;
    const QModelIndexList indexes = selection->selectedRows();
    out.reserve(std::size_t(indexes.size()));
    for (const QModelIndex& index : indexes)
        out.push_back(index.row());
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::string> DeviceList::topmostSelectedId() const {
    const std::vector<int> selected = selectedRows();
    if (selected.empty())
        return std::nullopt;
    return rows.idAt(selected.front()).toStdString();
}

} // namespace devicelist
