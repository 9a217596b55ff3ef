#include "devicelist/devicemodel.h"

namespace devicelist {

int DeviceListModel::upsert(const QString& id, const QString& type, const QString& ip) {
    const int row = rowOf(id);
    if (row < 0) {
        rowById.insert(id, int(rows.size()));
        rows.push_back({id, type, ip});
        return int(rows.size()) - 1;
    }
    Row& r = rows[std::size_t(row)];
    r.type = type;
    r.ip = ip;
    if (row < committed)
        Q_EMIT dataChanged(createIndex(row, TypeColumn), createIndex(row, IpColumn));
    return row;
}

void DeviceListModel::commit() {
    if (committed == int(rows.size()))
        return;
    beginInsertRows({}, committed, int(rows.size()) - 1);
    committed = int(rows.size());
    endInsertRows();
}

int DeviceListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : committed;
}

int DeviceListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= committed)
        return {};
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return {};
    const Row& r = rows[std::size_t(index.row())];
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
