/*
 * Keeps device rows in a vector in the order of first answers, and maps them to view rows through
 * two index vectors, order and place, which are filled only while a sort column is set. upsert
 * adds rows past the committed count, where they stay invisible until commit inserts them and, in
 * a sorted list, merges them into place. Updates of committed rows emit dataChanged at once. Every
 * reordering goes through reorder, which moves persistent indexes by arrival index so the
 * selection follows its rows. startRound and endRound bracket the answers used to mark rows
 * contested and later clear them.
 */
#include "devicelist/devicemodel.h"

#include <QColor>

#include <algorithm>
#include <numeric>
#include <optional>

namespace devicelist {

namespace {

// The value of a dotted-quad IPv4 address, or none for any other text.
std::optional<std::uint32_t> ipValue(const QString& text) {
    std::uint32_t value = 0;
    int parts = 0;
    int part = -1;
    for (const QChar c : text) {
        if (c == QLatin1Char('.')) {
            // A negative part rejects an empty octet, as in ".1.2.3" or "1..2.3"; a fourth dot
            // makes parts 4 and fails.
            if (part < 0 || ++parts > 3)
                return std::nullopt;
            value = (value << 8) | std::uint32_t(part);
            part = -1;
        } else if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            // Leading zeros are accepted, so "010" reads as 10; checking after every digit stops a
            // long digit run at 256, before it could overflow.
            part = (part < 0 ? 0 : part * 10) + (c.unicode() - '0');
            if (part > 255)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    // A trailing dot leaves part at -1, and fewer than three dots means too few octets.
    if (part < 0 || parts != 3)
        return std::nullopt;
    return (value << 8) | std::uint32_t(part);
}

// Addresses by value; anything that is no address after them, as text.
int compareIps(const QString& a, const QString& b) {
    const auto va = ipValue(a);
    const auto vb = ipValue(b);
    if (va && vb)
        return *va < *vb ? -1 : *va > *vb ? 1 : 0;
    // Any valid address sorts before any text that is not one; two invalid texts fall back to
    // QString::compare.
    if (va || vb)
        return va ? -1 : 1;
    return a.compare(b);
}

} // namespace

int DeviceListModel::upsert(const QString& id, const QString& type, const QString& ip) {
    // rowById holds the index into rows, which stays fixed until clear(), not the view row.
    const int arrival = rowById.value(id, -1);
    if (arrival < 0) {
        // The new arrival index equals rows.size(), which is at least committed, so rowAt returns
        // it unchanged; the returned row lies past rowCount until commit().
        rowById.insert(id, int(rows.size()));
        rows.push_back({id, type, ip});
        markAnswered(rows.back(), ip);
        return int(rows.size()) - 1;
    }
    Row& r = rows[std::size_t(arrival)];
    r.type = type;
    r.ip = ip;
    markAnswered(r, ip);
    // A device that answers again stays where it is, also when the list is sorted by what
    // changed: rows must not move under the user's pointer.
    const int row = rowAt(arrival);
    // A pending row has no view row yet, so only committed rows are announced, across all three
    // columns.
    if (arrival < committed)
        Q_EMIT dataChanged(createIndex(row, IdColumn), createIndex(row, IpColumn));
    return row;
}

void DeviceListModel::markAnswered(Row& row, const QString& ip) {
    // The first answer in a round restarts the address list and counts the device once; later
    // answers in the same round never add to answered.
    if (row.round != round) {
        row.round = round;
        row.roundIps = QStringList{ip};
        ++answered;
        return;
    }
    // A few addresses are enough to tell the user; a flood of them must not grow the row.
    constexpr qsizetype maxIpsKept = 8;
    // A repeated address changes nothing; once eight are kept, further new addresses neither mark
    // the row nor signal.
    if (row.roundIps.contains(ip) || row.roundIps.size() >= maxIpsKept)
        return;
    row.roundIps.append(ip);
    row.contested = true;
    // contestIps is a separate list, so the tooltip keeps the contesting addresses after a later
    // round restarts roundIps.
    row.contestIps = row.roundIps;
    // Each new address signals once, paired with the round's first: answers from A, B, C emit (A,
    // B), then (A, C).
    Q_EMIT senderConflict(row.id, row.roundIps.front(), ip);
}

void DeviceListModel::startRound() {
    // A new round makes every row's stored round stale, so its next answer starts a fresh list;
    // counting from 1 keeps a fresh row's 0 from matching.
    ++round;
    answered = 0;
}

void DeviceListModel::endRound() {
    for (int arrival = 0; arrival < int(rows.size()); ++arrival) {
        Row& r = rows[std::size_t(arrival)];
        // Only rows that answered in this round, and from exactly one address, lose the mark; a
        // contested row that stayed silent keeps it.
        if (!r.contested || r.round != round || r.roundIps.size() != 1)
            continue;
        r.contested = false;
        r.contestIps.clear();
        if (arrival < committed) {
            const int row = rowAt(arrival);
            Q_EMIT dataChanged(createIndex(row, IdColumn), createIndex(row, IpColumn));
        }
    }
}

QString DeviceListModel::contestText(const QString& id, const QStringList& ips) {
    // The tooltip lists every address in ips, which markAnswered caps at eight.
    return QStringLiteral("ID %1 由多个地址应答（%2）").arg(id, ips.join(QStringLiteral("、")));
}

void DeviceListModel::clear() {
    beginResetModel();
    rows.clear();
    rowById.clear();
    // The sort column stays set, so sorted() still holds with order and place empty; the next
    // commit() refills them from arrival 0.
    committed = 0;
    order.clear();
    place.clear();
    answered = 0;
    endResetModel();
}

void DeviceListModel::commit() {
    if (committed == int(rows.size()))
        return;
    const int first = committed;
    const int last = int(rows.size()) - 1;
    // The pending rows sit at the end of the view's numbering already, so they are inserted there
    // and moved afterwards.
    beginInsertRows({}, first, last);
    if (sorted()) {
        for (int arrival = first; arrival <= last; ++arrival) {
            // Identity entries keep order and place consistent with the rows just inserted at the
            // end until reorder moves them.
            order.push_back(arrival);
            place.push_back(arrival);
        }
    }
    committed = int(rows.size());
    endInsertRows();
    if (!sorted())
        return;
    // The new rows were appended; one layout change puts them in their places.
    reorder([this, first] {
        const auto cmp = [this](int a, int b) { return before(a, b); };
        const auto newRows = order.begin() + first;
        // The new tail is sorted on its own and then merged with the sorted head. Because before()
        // is a strict total order, the result equals a full sort: k new rows among n cost O(k log
        // k + n).
        std::sort(newRows, order.end(), cmp);
        std::inplace_merge(order.begin(), newRows, order.end(), cmp);
    });
}

bool DeviceListModel::before(int a, int b) const {
    // Swapping the arrivals also reverses the tie-break, so descending is the exact mirror: equal
    // rows added as 2 and 5 come 5, then 2.
    if (sortedOrder == Qt::DescendingOrder)
        std::swap(a, b);
    const Row& ra = rows[std::size_t(a)];
    const Row& rb = rows[std::size_t(b)];
    int c = 0;
    switch (sortedBy) {
    case IdColumn:
        c = ra.id.compare(rb.id);
        break;
    case TypeColumn:
        c = ra.type.compare(rb.type);
        break;
    case IpColumn:
        c = compareIps(ra.ip, rb.ip);
        break;
    default:
        break;
    }
    // Ties fall back to the arrival index, which gives the strict weak ordering that std::sort and
    // std::inplace_merge require.
    return c != 0 ? c < 0 : a < b;
}

template <typename Arrange> void DeviceListModel::reorder(Arrange arrange) {
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Persistent indexes are turned into arrival indexes before arrange runs, while arrivalAt
    // still reads the old order.
    const QModelIndexList from = persistentIndexList();
    std::vector<int> arrivals;
    arrivals.reserve(std::size_t(from.size()));
    for (const QModelIndex& index : from)
        arrivals.push_back(arrivalAt(index.row()));
    arrange();
    // place is rebuilt as the inverse of the new order; each persistent index then moves to its
    // arrival's new row and keeps its column.
    place.assign(order.size(), 0);
    for (std::size_t row = 0; row < order.size(); ++row)
        place[std::size_t(order[row])] = int(row);
    QModelIndexList to;
    to.reserve(from.size());
    for (qsizetype i = 0; i < from.size(); ++i)
        to.append(createIndex(rowAt(arrivals[std::size_t(i)]), from[i].column()));
    changePersistentIndexList(from, to);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void DeviceListModel::sort(int column, Qt::SortOrder sortOrder) {
    // Columns past the last are ignored; any negative column restores arrival order.
    if (column >= ColumnCount)
        return;
    if (column < 0) {
        if (!sorted())
            return;
        // Back to the order of first answers, which is no order at all.
        reorder([this] {
            sortedBy = -1;
            std::iota(order.begin(), order.end(), 0);
        });
        order.clear();
        place.clear();
        return;
    }
    reorder([&] {
        // arrivalAt() must still see the old order while the persistent indexes are read.
        sortedBy = column;
        sortedOrder = sortOrder;
        // Only committed rows are ordered; pending ones keep their arrival positions past
        // committed until commit().
        order.resize(std::size_t(committed));
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [this](int a, int b) { return before(a, b); });
    });
}

int DeviceListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : committed;
}

int DeviceListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const {
    // Pending rows return nothing, which matches rowCount.
    if (!index.isValid() || index.row() >= committed)
        return {};
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    // The view row is translated to its arrival index, so sorting never copies Row data.
    const Row& r = rows[std::size_t(arrivalAt(index.row()))];
    if (r.contested && role == Qt::ToolTipRole)
        return contestText(r.id, r.contestIps);
    if (r.contested && role == Qt::ForegroundRole)
        return QColor(Qt::red);
    // A mark that a selected row shows too: the selection draws its text in its own colour.
    if (r.contested && role == Qt::DecorationRole && index.column() == IdColumn)
        return QColor(Qt::red);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case IdColumn:
        return r.id;
    case TypeColumn:
        return r.type;
    case IpColumn:
        return r.ip;
    default:
        return {};
    }
}

QVariant DeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return {};
    switch (section) {
    case IdColumn:
        return QStringLiteral("设备ID");
    case TypeColumn:
        return QStringLiteral("设备型号");
    case IpColumn:
        return QStringLiteral("设备IP");
    default:
        return {};
    }
}

} // namespace devicelist
