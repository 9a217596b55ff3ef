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

// maxDevices caps the registry; refresh compares the registry's size with this cap to decide
// whether to start afresh.
DeviceList::DeviceList(QObject* parent, std::size_t maxDevices)
    : QObject(parent), devs(maxDevices) {
    searchEnd.setSingleShot(true);
    searchEnd.setInterval(searchQuiet);
    connect(&searchEnd, &QTimer::timeout, this, [this] {
        // The rounds end first: their quiet is the shorter.
        if (roundsRunning)
            return;
        searching = false;
        rows.endRound();
        Q_EMIT searchTextChanged();
    });
    roundEnd.setSingleShot(true);
    roundEnd.setInterval(roundQuiet);
    connect(&roundEnd, &QTimer::timeout, this, [this] {
        try {
            roundQuietReached();
        } catch (const std::exception& e) {
            // A failed round stops the rounds but leaves `searching` set; only searchEnd's timeout
            // clears it.
            roundsRunning = false;
            diag::line(std::string("refresh failed: ") + e.what());
        }
    });
    connect(&rows, &DeviceListModel::senderConflict, this,
            [this](const QString& id, const QString& earlier, const QString& ip) {
                diag::line("device " + id.toStdString() + " answered from " +
                           earlier.toStdString() + " and " + ip.toStdString());
                Q_EMIT senderConflict(DeviceListModel::contestText(id, {earlier, ip}));
            });
}

DeviceList::Refresh DeviceList::sendQuery() {
    try {
        diag::line("finding");
        // Built before the endpoint is looked up, so a failure to build it also comes out as
        // Failed.
        const std::string query = protocol::configQuery();
        discovery::Endpoint* netObj = endpoint ? endpoint() : nullptr;
        if (!netObj) {
            Q_EMIT adapterNeeded();
            return Refresh::NoEndpoint;
        }
        // Broadcast to every host on the local network, at the device port given with the
        // endpoint.
        netObj->send(query, {"255.255.255.255", netRemotePort});
    } catch (const std::exception& e) {
        diag::line(std::string("refresh failed: ") + e.what());
        return Refresh::Failed;
    }
    return Refresh::Sent;
}

std::optional<std::uint64_t> DeviceList::systemDrops() const {
    // A counter set for tests takes precedence. Without one and without an endpoint, the count is
    // unknown (nullopt).
    if (dropCounter)
        return dropCounter();
    discovery::Endpoint* netObj = endpoint ? endpoint() : nullptr;
    return netObj ? netObj->systemDrops() : std::nullopt;
}

DeviceList::Refresh DeviceList::refresh() {
    // A full list would refuse every device that answers now, the real ones among them: start
    // afresh, and leave behind what was received before the query.
    const bool restart = devs.size() >= devs.maxSize();
    if (restart) {
        // Done before the query goes out, so only answers to the new query remain waiting.
        if (discovery::Endpoint* netObj = endpoint ? endpoint() : nullptr)
            netObj->discardWaiting();
    }
    const Refresh sent = sendQuery();
    if (sent != Refresh::Sent)
        return sent;
    // Cleared only after the send succeeded: a refresh that finds no endpoint or fails leaves the
    // full list as it was.
    if (restart) {
        diag::line("device list full: cleared for a new search");
        devs.clear();
        rows.clear();
        formIp.reset();
        refused = diag::Tally{};
    }
    rows.startRound();
    roundsRunning = true;
    // Every refresh starts again at round 1, with the row count and drop count taken now as the
    // baselines for roundQuietReached.
    roundNo = 1;
    rowsAtRoundStart = rows.totalRows();
    dropsAtRoundStart = systemDrops();
    lostInLastRound = 0;
    searching = true;
    searchEnd.start();
    roundEnd.start();
    Q_EMIT searchTextChanged();
    return Refresh::Sent;
}

void DeviceList::stopRounds() {
    if (!roundsRunning)
        return;
    roundsRunning = false;
    roundEnd.stop();
    Q_EMIT searchTextChanged();
}

void DeviceList::endRounds() {
    roundsRunning = false;
    searchEnd.start();
    Q_EMIT searchTextChanged();
}

void DeviceList::roundQuietReached() {
    if (!roundsRunning)
        return;
    const std::optional<std::uint64_t> drops = systemDrops();
    // Losses count only when both readings exist. For example, 10 drops at the start and 13 now
    // give lost = 3, so the query goes out again.
    const bool counted = drops && dropsAtRoundStart;
    const std::uint64_t lost = counted ? *drops - *dropsAtRoundStart : 0;
    const int added = rows.totalRows() - rowsAtRoundStart;
    diag::line("search round " + std::to_string(roundNo) + ": " + std::to_string(added) +
               " new devices, " + (counted ? std::to_string(lost) : std::string("unknown")) +
               " answers dropped by the system");
    // Where losses cannot be seen, a round that brought new devices may have lost others.
    const bool again = counted ? lost > 0 : added > 0;
    // With counts unknown, 4 new rows ask again and 0 new rows end the rounds; either way round 5
    // (maxRounds) is the last. lostInLastRound is set only here, so a failed resend leaves the 0
    // that refresh set.
    if (!again || roundNo >= maxRounds) {
        lostInLastRound = lost;
        if (lost > 0)
            diag::line("answers still lost after " + std::to_string(roundNo) +
                       " rounds: raise net.core.rmem_max");
        endRounds();
        return;
    }
    if (sendQuery() != Refresh::Sent) {
        endRounds();
        return;
    }
    ++roundNo;
    rowsAtRoundStart = rows.totalRows();
    // The next round's baseline is the reading taken at this quiet point, before the new query is
    // sent.
    dropsAtRoundStart = drops;
    searchEnd.start();
    roundEnd.start();
    Q_EMIT searchTextChanged();
}

void DeviceList::answersTaken() {
    // listed grows for every record that reaches a row, repeated answers included. A batch that
    // listed nothing neither extends the search nor signals.
    if (listed == toldListed)
        return;
    toldListed = listed;
    // Restarting the timers makes both quiet periods count from the latest listed answer.
    if (searching)
        searchEnd.start();
    if (roundsRunning)
        roundEnd.start();
    Q_EMIT searchTextChanged();
}

QString DeviceList::searchText() const {
    // The round number shows only from the second round on; the count is the devices that answered
    // in the current round.
    if (searching && roundNo > 1)
        return QStringLiteral("正在搜索设备（第 %1 轮）…已有 %2 台设备应答")
            .arg(roundNo)
            .arg(rows.answeredInRound());
    if (searching)
        return QStringLiteral("正在搜索设备…已有 %1 台设备应答").arg(rows.answeredInRound());
    QString text = QStringLiteral("共 %1 台设备").arg(rows.totalRows());
    // A full list takes precedence over the loss note, because the next refresh will clear it
    // anyway.
    if (devs.size() >= devs.maxSize())
        text += QStringLiteral("（列表已满，刷新将清空列表后重新搜索）");
    else if (lostInLastRound > 0)
        text += QStringLiteral("（仍有 %1 个应答被系统丢弃，可能有设备未列出；"
                               "请再次刷新，或调大接收缓冲区 net.core.rmem_max）")
                    .arg(lostInLastRound);
    return text;
}

void DeviceList::takeDatagram(const std::string& datagram, const Address& addr,
                              const std::string* masked) {
    bool stored = false;
    try {
        diag::line((masked ? *masked : protocol::maskPasswords(datagram)) + ' ' + toString(addr));
        protocol::Json record = protocol::readJson(datagram);
        // A record that cannot be listed must not replace the one the row and the actions use.
        const auto [id, type] = rowValues(record);
        devs.store(record, datagram, addr);
        stored = true;
        // Added after storing, so "addr" is only in the copy that is listed and filled, not in the
        // stored record.
        record["addr"] = DeviceRegistry::addrEntry(addr);
        if (const auto notShown = listRecord(record, id, type, addr))
            diag::line("device record listed, form not filled: " + *notShown);
    } catch (const RegistryFull& e) {
        refused.add();
        // The refusal is logged only when the tally reports a non-zero count, and that count goes
        // into the line.
        if (const std::size_t n = refused.due())
            diag::line(std::string("device record dropped: ") + e.what() + ", " +
                       std::to_string(n) + " new devices not listed");
    } catch (const std::exception& e) {
        // Only a record that nothing kept is "dropped".
        diag::line(
            std::string(stored ? "device record stored, not listed: " : "device record dropped: ") +
            e.what());
    }
    // Inside takeAll the depth is above zero, so rows reach the view once, at the end of the
    // batch.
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
    // DevType may be of any JSON type: fieldText turns it into the text shown.
    return {QString::fromStdString(id.get<std::string>()),
            QString::fromStdString(protocol::fieldText(protocol::member(record, "DevType")))};
}

std::optional<std::string> DeviceList::listRecord(const protocol::Json& record, const QString& id,
                                                  const QString& type, const Address& addr) {
    rows.upsert(id, type, QString::fromStdString(addr.ip));
    ++listed;

    // From here on the record is stored and listed whatever happens.
    try {
        // For the first row, the row is committed first, because index(0, 0) can only be selected
        // once the view has the row.
        if (rows.totalRows() == 1) {
            // The only device is selected and shown; its row must be in the view for that.
            rows.commit();
            if (selection) {
                const QModelIndex first = rows.index(0, 0);
                selection->select(first,
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                selection->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
            }
            if (auto failure = fillFromAnswer(record, id, addr.ip))
                return failure;
        }
        const std::vector<int> selected = selectedRows();
        if (selected.empty())
            return "no device selected";
        // The bottom-most selected row decides: an answer fills the form only when it belongs to
        // that row's device.
        if (rows.idAt(selected.back()) == id)
            return fillFromAnswer(record, id, addr.ip);
    } catch (const std::exception& e) {
        // The exception's text is returned as the reason; the record is already stored and listed.
        return e.what();
    }
    return std::nullopt;
}

std::optional<std::string> DeviceList::fillFromAnswer(const protocol::Json& record,
                                                      const QString& id, const std::string& ip) {
    // Without a HoldsEdits callback, answers are never held back.
    if (holdsEdits && holdsEdits()) {
        Q_EMIT answerHeld(id);
        return std::nullopt;
    }
    return show(record, ip);
}

std::optional<std::string> DeviceList::show(const protocol::Json& record, const std::string& ip) {
    // Without a fill callback nothing is shown, and formIp keeps the last filled address.
    if (!fill)
        return std::nullopt;
    // Set before the fill: a fill that fails half-way has still replaced what the form showed.
    formIp = ip;
    return fill(record);
}

std::optional<std::string> DeviceList::showSelected() {
    const auto id = topmostSelectedId();
    // No selection is not a failure: nullopt, with the form left as it is.
    if (!id)
        return std::nullopt;
    const std::optional<protocol::Json> record = devs.find(*id);
    if (!record)
        return "no record for the selected device";
    // The sender address comes from the registry, next to the stored record, not from the row.
    return show(*record, devs.address(*id)->ip);
}

std::vector<int> DeviceList::selectedRows() const {
    std::vector<int> out;
    // The QPointer is null once the selection model is gone; then no row counts as selected.
    if (!selection)
        return out;
    const QModelIndexList indexes = selection->selectedRows();
    out.reserve(std::size_t(indexes.size()));
    for (const QModelIndex& index : indexes)
        out.push_back(index.row());
    // Sorted ascending, so front() is the topmost row and back() the bottom-most.
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<DeviceList::Target> DeviceList::selectedTarget() const {
    const std::vector<int> selected = selectedRows();
    if (selected.empty())
        return std::nullopt;
    const int row = selected.front();
    // Read from the model's row at call time, so it holds the address the list shows now.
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
