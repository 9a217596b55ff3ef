#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace devicelist {

// The rows of the device list: one per device, each with its ID, type and sender address. Rows
// stay in the order devices were first listed until sort() orders them by a column; from then on
// new rows go to their place in that order and an updated row keeps its place. New rows wait
// until commit(), so that a burst of answers reaches the view as one insertion; updates of
// committed rows show at once.
//
// Row numbers are those the view shows; rows not yet committed follow the committed ones, in the
// order they were added.
class DeviceListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { IdColumn, TypeColumn, IpColumn, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    // Updates the row of `id` in place, or adds a pending row at the end. Returns its row. An
    // answer from a second address within one round marks the row contested and emits
    // senderConflict once for that address.
    int upsert(const QString& id, const QString& type, const QString& ip);
    // Removes every row, pending ones included; the sort order and the round stay.
    void clear();
    // Inserts the pending rows with one notification (and, in a sorted list, moves them to their
    // places with one layout change).
    void commit();

    // Orders the rows by `column`: the IP address by its value, the others as text; rows that
    // compare equal keep the order of their first answer, and descending is the exact reverse of
    // ascending. A column of -1 goes back to the order of first answers.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sortColumn() const { return sortedBy; }
    Qt::SortOrder sortOrder() const { return sortedOrder; }

    // Rows including those not yet committed.
    int totalRows() const { return int(rows.size()); }
    // Row of `id`, or -1.
    int rowOf(const QString& id) const {
        const int arrival = rowById.value(id, -1);
        return arrival < 0 ? -1 : rowAt(arrival);
    }
    const QString& idAt(int row) const { return rows[std::size_t(arrivalAt(row))].id; }
    // The sender address the row shows.
    const QString& ipAt(int row) const { return rows[std::size_t(arrivalAt(row))].ip; }
    // True while the row's ID has answered from more than one address in a round, until a round
    // that has gone quiet saw it answer from one address only. Commands to it may reach a host
    // the user never meant.
    bool contestedAt(int row) const { return rows[std::size_t(arrivalAt(row))].contested; }

    // Counting the devices that answer from now on: each listed or updated row counts once.
    void startRound();
    int answeredInRound() const { return answered; }
    // The round has gone quiet: rows that answered in it from one address only are no longer
    // contested. Answers that still come count in the same round.
    void endRound();

    // The text that tells a contested row's addresses, as its tooltip shows it.
    static QString contestText(const QString& id, const QStringList& ips);

  Q_SIGNALS:
    // `id` answered from `ip` after answering from `earlier` in the same round.
    void senderConflict(const QString& id, const QString& earlier, const QString& ip);

  public:
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    struct Row {
        QString id;
        QString type;
        QString ip;
        std::uint32_t round = 0;  // the last round in which the device answered; 0: none
        QStringList roundIps{};   // the addresses it answered from in that round, first first
        QStringList contestIps{}; // while contested: the addresses of the round that contested it
        bool contested = false;
    };
    bool sorted() const { return sortedBy >= 0; }
    // Index into `rows` of a row, and back.
    int arrivalAt(int row) const {
        return sorted() && row < committed ? order[std::size_t(row)] : row;
    }
    int rowAt(int arrival) const {
        return sorted() && arrival < committed ? place[std::size_t(arrival)] : arrival;
    }
    // Whether the row added as `a` goes before the one added as `b` in the current order.
    bool before(int a, int b) const;
    // Rearranges `order` with `arrange` and tells the view, keeping its persistent indexes (the
    // selection among them) on their rows.
    template <typename Arrange> void reorder(Arrange arrange);
    void markAnswered(Row& row, const QString& ip);

    std::vector<Row> rows; // in the order of first answers
    QHash<QString, int> rowById;
    int committed = 0;
    int sortedBy = -1;
    Qt::SortOrder sortedOrder = Qt::AscendingOrder;
    std::vector<int> order; // while sorted: row -> index into `rows`, committed rows only
    std::vector<int> place; // while sorted: index into `rows` -> row
    std::uint32_t round = 1;
    int answered = 0;
};

} // namespace devicelist
