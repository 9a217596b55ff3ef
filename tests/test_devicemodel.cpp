// The device list's parts on their own, without a window or a socket: the registry of records,
// the row model, and the controller over a bare selection model with a fill that records what it
// is given.
#include "devicelist/devicelist.h"
#include "devicelist/devicemodel.h"
#include "devicelist/registry.h"
#include "protocol/json.h"
#include "records.h"
#include "support.h"

#include <QAbstractItemModelTester>
#include <QColor>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using devicelist::DeviceList;
using devicelist::DeviceListModel;
using devicelist::DeviceRegistry;
using protocol::Json;
using protocol::ProtocolError;

namespace {

Json parsed(const QByteArray& text) {
    return protocol::readJson(text.toStdString());
}

// Compared as wire text, so that a failure shows both values and member order counts.
QString text(const Json& value) {
    return QString::fromStdString(protocol::writeJson(value));
}

// Device host `host` of the test network; devices answer from the port they listen on.
Address hostAddress(int host) {
    return {"10.0.0." + std::to_string(host), 5002};
}

// What a view sees: the IDs of the rows it was told of, top to bottom.
QStringList listedIds(const DeviceListModel& model) {
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids << model.index(row, DeviceListModel::IdColumn).data().toString();
    return ids;
}

QStringList rowTexts(const DeviceListModel& model, int row) {
    QStringList texts;
    for (int column = 0; column < DeviceListModel::ColumnCount; ++column)
        texts << model.index(row, column).data().toString();
    return texts;
}

// The row ranges of a spy on rowsAboutToBeInserted or rowsInserted, as "first-last".
QStringList ranges(const QSignalSpy& spy) {
    QStringList out;
    for (const QList<QVariant>& args : spy) {
        const bool top = !args.at(0).value<QModelIndex>().isValid();
        out << QStringLiteral("%1-%2%3")
                   .arg(args.at(1).toInt())
                   .arg(args.at(2).toInt())
                   .arg(top ? QString() : QStringLiteral(" under a parent"));
    }
    return out;
}

} // namespace

class TestDeviceModel : public QObject {
    Q_OBJECT

    std::unique_ptr<DeviceList> list;
    std::unique_ptr<QItemSelectionModel> selection;
    std::vector<Json> fills;                // every record the fill was given, in order
    std::optional<std::string> fillFailure; // when set, the fill records its record, then fails
    std::unique_ptr<QAbstractItemModelTester> tester;

    void take(const Json& record, int host) {
        list->takeDatagram(protocol::writeJson(record), hostAddress(host));
    }

    // Lists the devices `ids` in this order, device i answering from host i + 1, and forgets the
    // fills this caused. A new round begins: an answer from another host is a device that moved.
    void listDevices(const QStringList& ids) {
        const DiagCapture quiet;
        for (int i = 0; i < ids.size(); ++i)
            take(udpServerRecord(ids[i].toStdString()), i + 1);
        QCOMPARE(listedIds(list->model()), ids);
        fills.clear();
        list->model().startRound();
    }

    // Selects `rows` one after the other, as extending clicks would.
    void selectRows(const QList<int>& rows) {
        selection->clearSelection();
        for (int row : rows)
            selection->select(list->model().index(row, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QList<int> selectedRows() const {
        QList<int> rows;
        for (const QModelIndex& index : selection->selectedRows())
            rows << index.row();
        std::sort(rows.begin(), rows.end());
        return rows;
    }

  private Q_SLOTS:
    void init() {
        list = std::make_unique<DeviceList>();
        selection = std::make_unique<QItemSelectionModel>(&list->model());
        list->setSelectionModel(selection.get());
        // Every change of the rows keeps the model consistent, as views rely on.
        tester = std::make_unique<QAbstractItemModelTester>(&list->model());
        list->setFill([this](const Json& record) {
            fills.push_back(record);
            return fillFailure;
        });
    }
    void cleanup() {
        tester.reset();
        selection.reset();
        list.reset();
        fills.clear();
        fillFailure.reset();
    }

    // --- Registry ---

    void registryKeepsLatestRecordWhole() {
        DeviceRegistry devs;
        Json first = udpServerRecord("DEV-A");
        first["addr"] = Json::array({"6.6.6.6", 1}); // a device's own "addr" is not believed
        QCOMPARE(devs.store(first, protocol::writeJson(first), {"10.0.0.1", 5002}),
                 std::string("DEV-A"));
        const Json stored = *devs.find("DEV-A");
        QCOMPARE(text(stored.at("addr")), QStringLiteral(R"(["10.0.0.1", 5002])"));
        QCOMPARE(text(stored.at("HardVer")), QStringLiteral(R"("H1.0")"));

        const Json second{{"DevID", "DEV-A"}, {"Extra", "kept"}};
        devs.store(second, protocol::writeJson(second), {"10.0.0.7", 65535});
        QCOMPARE(devs.size(), std::size_t(1));
        Json expected = second;
        expected["addr"] = Json::array({"10.0.0.7", 65535});
        QCOMPARE(text(*devs.find("DEV-A")), text(expected));
        QCOMPARE(QString::fromStdString(toString(*devs.address("DEV-A"))),
                 QStringLiteral("10.0.0.7:65535"));

        // IDs match exactly.
        QVERIFY(!devs.find("DEV-B"));
        QVERIFY(!devs.find("dev-a"));
        QVERIFY(!devs.find("DEV-A "));
        QVERIFY(!devs.address("DEV-B"));
    }

    void registryRefusesRecordWithoutTextId_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("array") << QByteArray(R"([{"DevID": "DEV-A"}])");
        QTest::newRow("text") << QByteArray(R"("DEV-A")");
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("no DevID") << QByteArray(R"({"DevType": "SNC-100"})");
        QTest::newRow("DevID a number") << QByteArray(R"({"DevID": 7, "DevType": "SNC-100"})");
        QTest::newRow("DevID null") << QByteArray(R"({"DevID": null})");
        QTest::newRow("DevID an array") << QByteArray(R"({"DevID": ["DEV-A"]})");
    }
    void registryRefusesRecordWithoutTextId() {
        QFETCH(QByteArray, value);
        DeviceRegistry devs;
        const Json a = udpServerRecord("DEV-A");
        devs.store(a, protocol::writeJson(a), {"10.0.0.1", 5002});
        const QString before = text(*devs.find("DEV-A"));
        QVERIFY_THROWS_EXCEPTION(
            ProtocolError, devs.store(parsed(value), value.toStdString(), {"10.0.0.9", 5002}));
        QCOMPARE(devs.size(), std::size_t(1));
        QCOMPARE(text(*devs.find("DEV-A")), before);
        QVERIFY(!devs.find("7"));
    }

    // A full registry still updates the devices it holds and refuses only new ones.
    void registryHoldsABoundedNumberOfDevices() {
        DeviceRegistry devs(2);
        for (const char* id : {"DEV-A", "DEV-B"}) {
            const Json r = udpServerRecord(id);
            devs.store(r, protocol::writeJson(r), {"10.0.0.1", 5002});
        }
        const Json c = udpServerRecord("DEV-C");
        QVERIFY_THROWS_EXCEPTION(devicelist::RegistryFull,
                                 devs.store(c, protocol::writeJson(c), {"10.0.0.3", 5002}));
        QVERIFY(!devs.find("DEV-C"));
        const Json b = udpServerRecord("DEV-B", "SNC-300");
        devs.store(b, protocol::writeJson(b), {"10.0.0.2", 5002});
        QCOMPARE(devs.find("DEV-B")->at("DevType").get<std::string>(), std::string("SNC-300"));
        QCOMPARE(devs.size(), std::size_t(2));
    }

    // New devices beyond the bound are not listed; the line saying so comes at most once a
    // second, however many arrive.
    void fullListRefusesNewDevicesWithOneLine() {
        devicelist::DeviceList small(nullptr, 2);
        DiagCapture out;
        for (int i = 0; i < 50; ++i)
            small.takeDatagram(protocol::writeJson(udpServerRecord("DEV-" + std::to_string(i))),
                               {"10.0.0.1", 5002});
        QCOMPARE(small.model().rowCount(), 2);
        QCOMPARE(small.registry().size(), std::size_t(2));
        QCOMPARE(
            out.lines().filter(QStringLiteral("device record dropped: the list is full")).size(),
            1);
    }

    // --- Rows ---

    void modelShowsNewRowsOnCommitInOneInsertion() {
        std::vector<int> rowsWhenAnnounced;
        DeviceListModel model;
        const QAbstractItemModelTester tester(&model);
        QSignalSpy about(&model, &QAbstractItemModel::rowsAboutToBeInserted);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        // A view reads the old row count until the insertion is done.
        connect(&model, &QAbstractItemModel::rowsAboutToBeInserted, &model,
                [&] { rowsWhenAnnounced.push_back(model.rowCount()); });

        QCOMPARE(model.upsert("DEV-A", "SNC-100", "10.0.0.1"), 0);
        QCOMPARE(model.upsert("DEV-B", "SNC-200", "10.0.0.2"), 1);
        QCOMPARE(model.upsert("DEV-C", "SNC-100", "10.0.0.3"), 2);
        QCOMPARE(model.totalRows(), 3);
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.index(0, 0).isValid());
        QCOMPARE(about.count(), 0);
        // Pending rows are found already: a second record before the commit must not add a row.
        QCOMPARE(model.rowOf("DEV-C"), 2);
        QCOMPARE(model.idAt(1), QStringLiteral("DEV-B"));

        model.commit();
        QCOMPARE(ranges(about), QStringList{"0-2"});
        QCOMPARE(ranges(inserted), QStringList{"0-2"});
        QCOMPARE(rowsWhenAnnounced, std::vector<int>{0});
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(rowTexts(model, 1), (QStringList{"DEV-B", "SNC-200", "10.0.0.2"}));

        model.commit(); // nothing new: nothing to announce
        QCOMPARE(inserted.count(), 1);

        QCOMPARE(model.upsert("DEV-D", "SNC-100", "10.0.0.4"), 3);
        QCOMPARE(model.upsert("DEV-E", "SNC-100", "10.0.0.5"), 4);
        model.commit();
        QCOMPARE(ranges(about), (QStringList{"0-2", "3-4"}));
        QCOMPARE(ranges(inserted), (QStringList{"0-2", "3-4"}));
        QCOMPARE(rowsWhenAnnounced, (std::vector<int>{0, 3}));
        QCOMPARE(listedIds(model), (QStringList{"DEV-A", "DEV-B", "DEV-C", "DEV-D", "DEV-E"}));
        QCOMPARE(model.rowOf("DEV-E"), 4);
        QCOMPARE(model.rowOf("DEV-Z"), -1);
        QCOMPARE(model.rowOf("dev-a"), -1);
    }

    void modelUpdatesCommittedRowInPlace() {
        DeviceListModel model;
        const QAbstractItemModelTester tester(&model);
        model.upsert("DEV-A", "SNC-100", "10.0.0.1");
        model.upsert("DEV-B", "SNC-100", "10.0.0.2");
        model.upsert("DEV-C", "SNC-100", "10.0.0.3");
        model.commit();
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

        QCOMPARE(model.upsert("DEV-B", "SNC-900", "10.0.0.9"), 1);
        QCOMPARE(changed.count(), 1);
        const auto topLeft = changed.at(0).at(0).value<QModelIndex>();
        const auto bottomRight = changed.at(0).at(1).value<QModelIndex>();
        QCOMPARE(topLeft.row(), 1);
        QCOMPARE(bottomRight.row(), 1);
        QVERIFY(topLeft.column() <= DeviceListModel::TypeColumn);
        QCOMPARE(bottomRight.column(), int(DeviceListModel::IpColumn));
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(model.totalRows(), 3);
        QCOMPARE(listedIds(model), (QStringList{"DEV-A", "DEV-B", "DEV-C"}));
        QCOMPARE(rowTexts(model, 1), (QStringList{"DEV-B", "SNC-900", "10.0.0.9"}));
        QCOMPARE(rowTexts(model, 2), (QStringList{"DEV-C", "SNC-100", "10.0.0.3"}));
    }

    void modelMergesUpdatesOfPendingRow() {
        DeviceListModel model;
        const QAbstractItemModelTester tester(&model);
        model.upsert("DEV-A", "SNC-100", "10.0.0.1");
        model.commit();
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

        QCOMPARE(model.upsert("DEV-B", "SNC-100", "10.0.0.2"), 1);
        QCOMPARE(model.upsert("DEV-B", "SNC-900", "10.0.0.9"), 1);
        // A view must not hear of a row it was not told of yet.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(model.totalRows(), 2);
        model.commit();
        QCOMPARE(ranges(inserted), QStringList{"1-1"});
        QCOMPARE(rowTexts(model, 1), (QStringList{"DEV-B", "SNC-900", "10.0.0.9"}));
    }

    // An ID that answers from two addresses in one round is contested until a round ends in
    // which it answered from one address only; a round it did not answer in lifts nothing.
    void modelMarksIdAnsweredFromTwoAddresses() {
        DeviceListModel model;
        const QAbstractItemModelTester tester(&model);
        QSignalSpy conflicts(&model, &DeviceListModel::senderConflict);
        model.upsert("DEV-A", "SNC-100", "10.0.0.1");
        model.upsert("DEV-B", "SNC-100", "10.0.0.2");
        model.upsert("DEV-A", "SNC-100", "10.0.0.1");
        model.commit();
        QVERIFY(!model.contestedAt(0));
        QCOMPARE(model.upsert("DEV-A", "SNC-100", "10.0.0.9"), 0);
        model.upsert("DEV-A", "SNC-100", "10.0.0.1");
        QVERIFY(model.contestedAt(0) && !model.contestedAt(1));
        QCOMPARE(conflicts.count(), 1);
        QCOMPARE(conflicts.at(0), (QList<QVariant>{"DEV-A", "10.0.0.1", "10.0.0.9"}));
        QCOMPARE(model.index(0, 0).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("ID DEV-A 由多个地址应答（10.0.0.1、10.0.0.9）"));
        QVERIFY(!model.index(1, 0).data(Qt::ToolTipRole).isValid());
        // Marked also where a selection hides the red text.
        QCOMPARE(model.index(0, 0).data(Qt::DecorationRole).value<QColor>(), QColor(Qt::red));
        QVERIFY(!model.index(1, 0).data(Qt::DecorationRole).isValid());
        model.endRound();
        QVERIFY(model.contestedAt(0));

        model.startRound();
        model.endRound(); // not heard
        QVERIFY(model.contestedAt(0));
        model.startRound();
        model.upsert("DEV-A", "SNC-100", "10.0.0.9");
        model.upsert("DEV-A", "SNC-100", "10.0.0.9");
        QVERIFY(model.contestedAt(0)); // until the round has gone quiet
        model.endRound();
        QVERIFY(!model.contestedAt(0));
        QVERIFY(!model.index(0, 0).data(Qt::ToolTipRole).isValid());
        QVERIFY(!model.index(0, 0).data(Qt::DecorationRole).isValid());
        // A late answer from another host in the same round contests it again.
        model.upsert("DEV-A", "SNC-100", "10.0.0.1");
        QVERIFY(model.contestedAt(0));
        QCOMPARE(conflicts.count(), 2);
    }

    void modelHeadingsAndCentredCells_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("cell");
        QTest::newRow("ID") << int(DeviceListModel::IdColumn) << "设备ID"
                            << "DEV-A";
        QTest::newRow("type") << int(DeviceListModel::TypeColumn) << "设备型号"
                              << "SNC-100";
        QTest::newRow("IP") << int(DeviceListModel::IpColumn) << "设备IP"
                            << "10.0.0.1";
    }
    void modelHeadingsAndCentredCells() {
        QFETCH(int, column);
        QFETCH(QString, heading);
        QFETCH(QString, cell);
        DeviceListModel model;
        const QAbstractItemModelTester tester(&model);
        model.upsert("DEV-A", "SNC-100", "10.0.0.1");
        model.commit();
        QCOMPARE(model.columnCount(), 3);
        QCOMPARE(model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(), heading);
        QCOMPARE(model.headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
                 int(Qt::AlignCenter));
        const QModelIndex index = model.index(0, column);
        QCOMPARE(index.data().toString(), cell);
        QCOMPARE(index.data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    }

    // --- Sorting ---

    // Three devices in the order of their first answers; IDs, types and addresses each sort
    // differently, and the addresses sort differently as numbers and as text.
    void modelSortsByColumn_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<QStringList>("ids");
        const int id = DeviceListModel::IdColumn;
        const int type = DeviceListModel::TypeColumn;
        const int ip = DeviceListModel::IpColumn;
        QTest::newRow("ID") << id << false << QStringList{"DEV-10", "DEV-9", "DEV-A"};
        QTest::newRow("ID reversed") << id << true << QStringList{"DEV-A", "DEV-9", "DEV-10"};
        // Equal types keep the order of their first answers; reversed, exactly the other way.
        QTest::newRow("type") << type << false << QStringList{"DEV-9", "DEV-10", "DEV-A"};
        QTest::newRow("type reversed") << type << true << QStringList{"DEV-A", "DEV-10", "DEV-9"};
        QTest::newRow("IP by value") << ip << false << QStringList{"DEV-10", "DEV-9", "DEV-A"};
        QTest::newRow("IP reversed") << ip << true << QStringList{"DEV-A", "DEV-9", "DEV-10"};
        QTest::newRow("first answers again")
            << -1 << false << QStringList{"DEV-9", "DEV-A", "DEV-10"};
    }
    void modelSortsByColumn() {
        QFETCH(int, column);
        QFETCH(bool, descending);
        QFETCH(QStringList, ids);
        DeviceListModel model;
        const QAbstractItemModelTester tester(&model);
        model.upsert("DEV-9", "SNC-100", "10.0.0.10");
        model.upsert("DEV-A", "SNC-200", "10.0.1.2");
        model.upsert("DEV-10", "SNC-100", "9.255.0.1");
        model.commit();
        QCOMPARE(model.sortColumn(), -1);
        model.sort(DeviceListModel::TypeColumn); // some order first, to leave behind
        model.sort(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        QCOMPARE(listedIds(model), ids);
        for (int row = 0; row < ids.size(); ++row) {
            QCOMPARE(model.idAt(row), ids[row]);
            QCOMPARE(model.rowOf(ids[row]), row);
        }
    }

    // Once sorted, a new device goes to its place and a device that answers again stays where it
    // is; the selection stays on its devices through sorting and insertion.
    void sortedModelPlacesNewRowsAndKeepsSelection() {
        DeviceListModel model;
        const QAbstractItemModelTester tester(&model);
        QItemSelectionModel selected(&model);
        model.upsert("DEV-C", "SNC-100", "10.0.0.30");
        model.upsert("DEV-A", "SNC-100", "10.0.0.10");
        model.commit();
        selected.select(model.index(0, 0), // DEV-C
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        model.sort(DeviceListModel::IpColumn);
        QCOMPARE(listedIds(model), (QStringList{"DEV-A", "DEV-C"}));
        QCOMPARE(selected.selectedRows().value(0).row(), 1);

        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QCOMPARE(model.upsert("DEV-B", "SNC-100", "10.0.0.20"), 2); // pending: after the listed
        QCOMPARE(model.upsert("DEV-D", "SNC-100", "10.0.0.5"), 3);
        model.commit();
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(listedIds(model), (QStringList{"DEV-D", "DEV-A", "DEV-B", "DEV-C"}));
        QCOMPARE(selected.selectedRows().size(), 1);
        QCOMPARE(selected.selectedRows().value(0).row(), 3);

        // DEV-A now answers from an address that would sort last: it keeps its place.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QCOMPARE(model.upsert("DEV-A", "SNC-900", "10.0.0.99"), 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 1);
        QCOMPARE(rowTexts(model, 1), (QStringList{"DEV-A", "SNC-900", "10.0.0.99"}));
        QCOMPARE(listedIds(model), (QStringList{"DEV-D", "DEV-A", "DEV-B", "DEV-C"}));
    }

    // Actions and fills go by the rows as the user sees them.
    void sortedListTakesTopmostAndLastAsShown() {
        listDevices({"DEV-A", "DEV-B", "DEV-C"});
        list->model().sort(DeviceListModel::IdColumn, Qt::DescendingOrder);
        QCOMPARE(listedIds(list->model()), (QStringList{"DEV-C", "DEV-B", "DEV-A"}));
        selectRows({2, 1}); // DEV-A, then DEV-B
        QCOMPARE(list->topmostSelectedId(), std::optional<std::string>("DEV-B"));
        list->showSelected();
        QCOMPARE(fills.size(), std::size_t(1));
        QCOMPARE(fills[0].at("DevID").get<std::string>(), std::string("DEV-B"));
        // The last selected row as shown is DEV-A's: its record fills, DEV-B's does not.
        const DiagCapture quiet;
        fills.clear();
        take(udpServerRecord("DEV-B"), 2);
        QCOMPARE(fills.size(), std::size_t(0));
        take(udpServerRecord("DEV-A"), 1);
        QCOMPARE(fills.size(), std::size_t(1));
    }

    // The status bar's search text says how many devices are listed while no search runs.
    void searchTextCountsListedDevices() {
        QCOMPARE(list->searchText(), QStringLiteral("共 0 台设备"));
        QSignalSpy told(list.get(), &DeviceList::searchTextChanged);
        listDevices({"DEV-A", "DEV-B"});
        QCOMPARE(list->searchText(), QStringLiteral("共 2 台设备"));
        QCOMPARE(told.count(), 2); // once per datagram taken alone
        // Datagrams that list nothing do not tell.
        const DiagCapture quiet;
        list->takeDatagram("no record", hostAddress(3));
        QCOMPARE(told.count(), 2);
    }

    // --- Controller ---

    void firstRecordSelectsAndFillsTwice() {
        DiagCapture out;
        const Json record = udpServerRecord("DEV-A");
        take(record, 1);
        QCOMPARE(listedIds(list->model()), QStringList{"DEV-A"});
        QCOMPARE(selectedRows(), QList<int>{0});
        // Once as the only row, once as the last selected row.
        QCOMPARE(fills.size(), std::size_t(2));
        for (const Json& filled : fills)
            QCOMPARE(filled.at("DevID").get<std::string>(), std::string("DEV-A"));
        QCOMPARE(out.lines(), QStringList{text(record) + " 10.0.0.1:5002"});
    }

    // The record comes from host 9 with type "SNC-900"; its row shows both whether or not the
    // form is filled.
    void recordFillsForLastSelectedRow_data() {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("fillCount");
        QTest::addColumn<QList<int>>("selectedAfter");
        QTest::addColumn<QString>("failure"); // the line after the datagram's, if any
        const QStringList abc{"DEV-A", "DEV-B", "DEV-C"};
        const QString none;
        const QString noSelection =
            QStringLiteral("device record listed, form not filled: no device selected");
        QTest::newRow("second device")
            << QStringList{"DEV-A"} << QList<int>{0} << "DEV-B" << 0 << QList<int>{0} << none;
        QTest::newRow("last of two selected")
            << abc << QList<int>{0, 1} << "DEV-B" << 1 << QList<int>{0, 1} << none;
        QTest::newRow("first of two selected")
            << abc << QList<int>{0, 1} << "DEV-A" << 0 << QList<int>{0, 1} << none;
        QTest::newRow("unselected")
            << abc << QList<int>{1} << "DEV-C" << 0 << QList<int>{1} << none;
        QTest::newRow("nothing selected")
            << abc << QList<int>{} << "DEV-B" << 0 << QList<int>{} << noSelection;
        QTest::newRow("new device, nothing selected")
            << abc << QList<int>{} << "DEV-D" << 0 << QList<int>{} << noSelection;
        // The only row is selected again by each of its records.
        QTest::newRow("only row, deselected")
            << QStringList{"DEV-A"} << QList<int>{} << "DEV-A" << 2 << QList<int>{0} << none;
        QTest::newRow("only row, selected")
            << QStringList{"DEV-A"} << QList<int>{0} << "DEV-A" << 2 << QList<int>{0} << none;
    }
    void recordFillsForLastSelectedRow() {
        QFETCH(QStringList, listed);
        QFETCH(QList<int>, selected);
        QFETCH(QString, device);
        QFETCH(int, fillCount);
        QFETCH(QList<int>, selectedAfter);
        QFETCH(QString, failure);
        listDevices(listed);
        selectRows(selected);
        DiagCapture out;

        const Json record = udpServerRecord(device.toStdString(), "SNC-900");
        take(record, 9);
        const int row = list->model().rowOf(device);
        QVERIFY(row >= 0 && row < list->model().rowCount());
        QCOMPARE(rowTexts(list->model(), row), (QStringList{device, "SNC-900", "10.0.0.9"}));
        QCOMPARE(list->model().totalRows(), list->model().rowCount());
        QCOMPARE(selectedRows(), selectedAfter);
        QCOMPARE(int(fills.size()), fillCount);
        for (const Json& filled : fills) {
            QCOMPARE(filled.at("DevID").get<std::string>(), device.toStdString());
            QCOMPARE(filled.at("DevType").get<std::string>(), std::string("SNC-900"));
        }
        QStringList lines{text(record) + " 10.0.0.9:5002"};
        if (!failure.isEmpty())
            lines << failure;
        QCOMPARE(out.lines(), lines);
    }

    // A record that cannot be listed is dropped whole: kept, it would replace the record that
    // the row, a click and the actions use.
    void recordsThatAreNotListed_data() {
        QTest::addColumn<QByteArray>("datagram");
        QTest::newRow("not JSON") << QByteArray("hello");
        QTest::newRow("truncated") << QByteArray(R"({"DevID": "DEV-X")");
        QTest::newRow("array") << QByteArray(R"([{"DevID": "DEV-X"}])");
        QTest::newRow("no DevID") << QByteArray(R"({"DevType": "SNC-100"})");
        QTest::newRow("DevID a number") << QByteArray(R"({"DevID": 7, "DevType": "SNC-100"})");
        QTest::newRow("no DevType") << QByteArray(R"({"DevID": "DEV-X"})");
        QTest::newRow("DevType an object")
            << QByteArray(R"({"DevID": "DEV-X", "DevType": {"a": 1}})");
        QTest::newRow("listed device, DevType a list")
            << QByteArray(R"({"DevID": "DEV-A", "DevType": []})");
    }
    void recordsThatAreNotListed() {
        QFETCH(QByteArray, datagram);
        listDevices({"DEV-A"});
        const protocol::Json before = *list->registry().find("DEV-A");
        DiagCapture out;

        list->takeDatagram(datagram.toStdString(), hostAddress(9));
        QCOMPARE(listedIds(list->model()), QStringList{"DEV-A"});
        QCOMPARE(list->model().totalRows(), 1);
        QCOMPARE(selectedRows(), QList<int>{0});
        QCOMPARE(fills.size(), std::size_t(0));
        QCOMPARE(list->registry().size(), std::size_t(1));
        QCOMPARE(*list->registry().find("DEV-A"), before);
        const QString prefix = QStringLiteral("device record dropped: ");
        const QStringList lines = out.lines();
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QString::fromUtf8(datagram) + " 10.0.0.9:5002");
        QVERIFY2(lines[1].startsWith(prefix) && lines[1].size() > prefix.size(),
                 qPrintable(lines[1]));

        // The device's next complete record lists it.
        take(udpServerRecord("DEV-X"), 9);
        QCOMPARE(listedIds(list->model()), (QStringList{"DEV-A", "DEV-X"}));
    }

    // Each fill below is the first of the record's handling; its failure ends the handling.
    void failingFillIsReported_data() {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QString>("device");
        QTest::newRow("first record") << QStringList{} << QList<int>{} << "DEV-A";
        QTest::newRow("only row") << QStringList{"DEV-A"} << QList<int>{0} << "DEV-A";
        QTest::newRow("last selected row")
            << QStringList{"DEV-A", "DEV-B"} << QList<int>{1} << "DEV-B";
    }
    void failingFillIsReported() {
        QFETCH(QStringList, listed);
        QFETCH(QList<int>, selected);
        QFETCH(QString, device);
        listDevices(listed);
        selectRows(selected);
        fillFailure = "field rejected";
        DiagCapture out;

        take(udpServerRecord(device.toStdString(), "SNC-900"), 9);
        QCOMPARE(fills.size(), std::size_t(1));
        QCOMPARE(out.lines().value(1),
                 QStringLiteral("device record listed, form not filled: field rejected"));
        QCOMPARE(out.lines().size(), 2);
        const int row = list->model().rowOf(device);
        QCOMPARE(rowTexts(list->model(), row), (QStringList{device, "SNC-900", "10.0.0.9"}));
        QVERIFY(selection->isRowSelected(row, {}));
        // A click says the same to its caller.
        QCOMPARE(list->showSelected(), std::optional<std::string>("field rejected"));
    }

    // Batch entries that start with "DEV-" are records of that device, from host 11, 12, ... in
    // batch order; any other entry is sent as it is.
    void takeAllInsertsNewRowsTogether_data() {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("batch");
        QTest::addColumn<QStringList>("insertions"); // "first-last after <datagrams taken>"
        QTest::addColumn<QStringList>("rows");
        // The first row is shown at once: it is selected while the batch goes on.
        QTest::newRow("into an empty list")
            << QStringList{} << QStringList{"DEV-A", "DEV-B", "DEV-C"}
            << QStringList{"0-0 after 0", "1-2 after 3"} << QStringList{"DEV-A", "DEV-B", "DEV-C"};
        QTest::newRow("below listed rows")
            << QStringList{"DEV-A"} << QStringList{"DEV-B", "DEV-A", "DEV-C", "DEV-D", "DEV-B"}
            << QStringList{"1-3 after 5"} << QStringList{"DEV-A", "DEV-B", "DEV-C", "DEV-D"};
        QTest::newRow("ending in a dropped datagram")
            << QStringList{"DEV-A"} << QStringList{"DEV-B", "DEV-C", "hello"}
            << QStringList{"1-2 after 3"} << QStringList{"DEV-A", "DEV-B", "DEV-C"};
        QTest::newRow("known devices only")
            << QStringList{"DEV-A", "DEV-B"} << QStringList{"DEV-B", "DEV-A"} << QStringList{}
            << QStringList{"DEV-A", "DEV-B"};
    }
    void takeAllInsertsNewRowsTogether() {
        QFETCH(QStringList, listed);
        QFETCH(QStringList, batch);
        QFETCH(QStringList, insertions);
        QFETCH(QStringList, rows);
        listDevices(listed);
        DiagCapture out;
        int taken = 0;
        QStringList seen;
        QObject scope;
        connect(&list->model(), &QAbstractItemModel::rowsAboutToBeInserted, &scope,
                [&](const QModelIndex&, int first, int last) {
                    seen << QStringLiteral("%1-%2 after %3").arg(first).arg(last).arg(taken);
                });
        QSignalSpy inserted(&list->model(), &QAbstractItemModel::rowsInserted);

        list->takeAll(batch, [&](const QString& entry) {
            const Address from = hostAddress(11 + taken);
            if (entry.startsWith(QStringLiteral("DEV-")))
                list->takeDatagram(protocol::writeJson(udpServerRecord(entry.toStdString())), from);
            else
                list->takeDatagram(entry.toStdString(), from);
            ++taken;
        });
        QCOMPARE(seen, insertions);
        QCOMPARE(int(inserted.count()), int(insertions.size()));
        QCOMPARE(listedIds(list->model()), rows);
        QCOMPARE(list->model().totalRows(), int(rows.size()));
        QCOMPARE(selectedRows(), QList<int>{0});
    }

    // A take that throws ends the batch: the rows taken before it are shown, and a later record
    // is shown on its own again.
    void takeAllEndsBatchWhenTakeThrows() {
        listDevices({"DEV-A"});
        const DiagCapture quiet;
        int taken = 0;
        const auto takeOrFail = [&](const QString& id) {
            if (taken++ == 1)
                throw std::runtime_error("take failed");
            take(udpServerRecord(id.toStdString()), 10 + taken);
        };
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 list->takeAll(QStringList{"DEV-B", "DEV-C"}, takeOrFail));
        QCOMPARE(listedIds(list->model()), (QStringList{"DEV-A", "DEV-B"}));
        take(udpServerRecord("DEV-D"), 14);
        QCOMPARE(listedIds(list->model()), (QStringList{"DEV-A", "DEV-B", "DEV-D"}));
    }

    void clickFillsFromTopmostSelectedRow_data() {
        QTest::addColumn<QList<int>>("selectOrder");
        QTest::addColumn<QString>("device"); // filled from; none when empty
        QTest::newRow("nothing selected") << QList<int>{} << QString();
        QTest::newRow("one row") << QList<int>{2} << "DEV-C";
        QTest::newRow("two rows") << QList<int>{1, 2} << "DEV-B";
        QTest::newRow("lower row selected first") << QList<int>{2, 0} << "DEV-A";
    }
    void clickFillsFromTopmostSelectedRow() {
        QFETCH(QList<int>, selectOrder);
        QFETCH(QString, device);
        listDevices({"DEV-A", "DEV-B", "DEV-C"});
        selectRows(selectOrder);

        QCOMPARE(list->showSelected(), std::optional<std::string>());
        if (device.isEmpty()) {
            QCOMPARE(fills.size(), std::size_t(0));
            return;
        }
        QCOMPARE(fills.size(), std::size_t(1));
        // The registry's copy, sender address included.
        const std::optional<Json> record = list->registry().find(device.toStdString());
        QVERIFY(record);
        QVERIFY(fills[0].contains("addr"));
        QCOMPARE(text(fills[0]), text(*record));
    }

    void refreshWithoutEndpointAsksForAdapter_data() {
        QTest::addColumn<bool>("endpointSet");
        QTest::newRow("no endpoint") << false;
        QTest::newRow("endpoint gives none") << true;
    }
    void refreshWithoutEndpointAsksForAdapter() {
        QFETCH(bool, endpointSet);
        if (endpointSet)
            list->setEndpoint([]() -> discovery::Endpoint* { return nullptr; }, 5002);
        DiagCapture out;
        QStringList linesWhenAsked;
        QObject scope;
        connect(list.get(), &DeviceList::adapterNeeded, &scope,
                [&] { linesWhenAsked << out.lines(); });
        QSignalSpy asked(list.get(), &DeviceList::adapterNeeded);

        list->refresh();
        QCOMPARE(asked.count(), 1);
        QCOMPARE(linesWhenAsked, QStringList{"finding"});
        QCOMPARE(out.lines(), QStringList{"finding"});
    }
};

QTEST_GUILESS_MAIN(TestDeviceModel)
#include "test_devicemodel.moc"
