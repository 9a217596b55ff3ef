#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QString>

#include <vector>

namespace devicelist {

// The rows of the device list: one per device, in the order devices were first listed, each
// with its ID, type and sender address. New rows wait until commit(), so that a burst of
// answers reaches the view as one insertion; updates of committed rows show at once.
class DeviceListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { IdColumn, TypeColumn, IpColumn, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    // Updates the row of `id` in place, or adds a pending row at the end. Returns its row.
    int upsert(const QString& id, const QString& type, const QString& ip);
    // Inserts the pending rows with one notification.
    void commit();

    // Rows including those not yet committed.
    int totalRows() const { return int(rows.size()); }
    // Row of `id`, or -1.
    int rowOf(const QString& id) const { return rowById.value(id, -1); }
    const QString& idAt(int row) const { return rows[std::size_t(row)].id; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    struct Row {
        QString id;
        QString type;
        QString ip;
    };
    std::vector<Row> rows;
    QHash<QString, int> rowById;
    int committed = 0;
};

} // namespace devicelist
