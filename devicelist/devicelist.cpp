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
        rows.endRound();
        Q_EMIT searchTextChanged();
    });
    connect(&rows, &DeviceListModel::senderConflict, this,
            [this](const QString& id, const QString& earlier, const QString& ip) {
                diag::line("device " + id.toStdString() + " answered from " +
                           earlier.toStdString() + " and " + ip.toStdString());
                Q_EMIT senderConflict(DeviceListModel::contestText(id, {earlier, ip}));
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
        // A record that cannot be listed must not replace the one the row and the actions use.
        const auto [id, type] = rowValues(record);
        devs.store(record, devjson, addr);
        stored = true;
        record["addr"] = DeviceRegistry::addrEntry(addr);
        devListUIAdd(record, id, type, addr);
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

std::pair<QString, QString> DeviceList::rowValues(const protocol::Json& record) {
    if (!record.is_object())
        throw protocol::ProtocolError("datagram is not a JSON object");
    const protocol::Json& id = protocol::member(record, "DevID");
    if (!id.is_string())
        throw protocol::ProtocolError("\"DevID\" is not text");
    return {QString::fromStdString(id.get<std::string>()),
            QString::fromStdString(protocol::fieldText(protocol::member(record, "DevType")))};
}

void DeviceList::devListUIAdd(const protocol::Json& record, const QString& id, const QString& type,
                              const Address& addr) {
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
            fillFromAnswer(record, id);
        }
        const std::vector<int> selected = selectedRows();
        if (selected.empty())
            throw protocol::ProtocolError("no device selected");
        if (rows.idAt(selected.back()) == id)
            fillFromAnswer(record, id);
    } catch (const std::exception& e) {
        throw ListedButNotShown(e.what());
    }
}

void DeviceList::fillFromAnswer(const protocol::Json& record, const QString& id) {
    if (holdsEdits && holdsEdits()) {
        Q_EMIT answerHeld(id);
        return;
    }
    show(record);
}

void DeviceList::show(const protocol::Json& record) {
    if (!fill)
        return;
    // Set before the fill: a fill that fails half-way has still replaced what the form showed.
    const auto addr = record.find("addr");
    formIp = addr != record.end() && addr->is_array() && !addr->empty() && (*addr)[0].is_string()
                 ? std::optional<std::string>((*addr)[0].get<std::string>())
                 : std::nullopt;
    fill(record);
}

void DeviceList::twDevListClick() {
    const auto id = topmostSelectedId();
    if (!id)
        return;
    const std::optional<protocol::Json> record = devs.find(*id);
    if (!record)
        throw protocol::ProtocolError("no record for the selected device");
    show(*record);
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

std::optional<DeviceList::Target> DeviceList::selectedTarget() const {
    const std::vector<int> selected = selectedRows();
    if (selected.empty())
        return std::nullopt;
    const int row = selected.front();
    return Target{rows.idAt(row).toStdString(), rows.ipAt(row).toStdString(),
                  rows.contestedAt(row)};
}

std::optional<std::string> DeviceList::topmostSelectedId() const {
    const std::vector<int> selected = selectedRows();
    if (selected.empty())
        return std::nullopt;
    return rows.idAt(selected.front()).toStdString();
}

} // namespace devicelist
