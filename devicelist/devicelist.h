#pragma once

#include "devicelist/devicemodel.h"
#include "devicelist/registry.h"
#include "discovery/address.h"
#include "protocol/diag.h"
#include "protocol/json.h"
#include "protocol/messages.h"

#include <QItemSelectionModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace discovery {
class Endpoint;
}

namespace devicelist {

// The refresh, the device registry and the rows of the device list, and which device the form
// shows. It knows the list's selection and reaches the endpoint and the form through what it
// is given; it builds no widget.
class DeviceList : public QObject {
    Q_OBJECT
  public:
    // Shows a record in the form; returns why the fill stopped early, if it did.
    using Fill = std::function<std::optional<std::string>(const protocol::Json& record)>;
    // True while the form holds edits that were not written: an answer must not replace them.
    using HoldsEdits = std::function<bool()>;
    using Endpoint = std::function<discovery::Endpoint*()>;

    explicit DeviceList(QObject* parent = nullptr,
                        std::size_t maxDevices = DeviceRegistry::defaultMaxDevices);

    DeviceRegistry& registry() { return devs; }
    const DeviceRegistry& registry() const { return devs; }
    DeviceListModel& model() { return rows; }

    void setSelectionModel(QItemSelectionModel* selection) { this->selection = selection; }
    void setFill(Fill fill) { this->fill = std::move(fill); }
    void setHoldsEdits(HoldsEdits holdsEdits) { this->holdsEdits = std::move(holdsEdits); }
    void setEndpoint(Endpoint endpoint, std::uint16_t remotePort) {
        this->endpoint = std::move(endpoint);
        netRemotePort = remotePort;
    }

    // How long a search goes on after its last answer.
    static constexpr std::chrono::milliseconds searchQuiet{2000};
    // A query round ends when no answer came for this long; then the query is sent again while
    // the round lost answers or brought new devices, at most maxRounds times in all.
    static constexpr std::chrono::milliseconds roundQuiet{500};
    static constexpr int maxRounds = 5;
    // For tests: where the system's drop count comes from (by default the endpoint).
    using DropCounter = std::function<std::optional<std::uint64_t>()>;
    void setDropCounter(DropCounter counter) { dropCounter = std::move(counter); }
    // For tests: shorter waits.
    void setQuiet(std::chrono::milliseconds round, std::chrono::milliseconds search) {
        roundEnd.setInterval(round);
        searchEnd.setInterval(search);
    }

    enum class Refresh { Sent, NoEndpoint, Failed };
    // "刷新设备列表": broadcasts the configuration query, or asks for an adapter, and asks again
    // in further rounds while answers were lost or new devices came (see roundQuiet). A list
    // that is full starts afresh, and what the endpoint holds from before is dropped.
    Refresh refresh();
    // Ends the query rounds (the adapter changed); what was taken stays.
    void stopRounds();
    // The query round running, 1 to maxRounds; 0 when none runs.
    int round() const { return roundsRunning ? roundNo : 0; }
    // Takes one received datagram: stores its record, lists it and fills the form where the
    // selection asks for it. Reports every failure itself. `masked` is the datagram with its
    // passwords masked, when the caller has it already.
    void takeDatagram(const std::string& datagram, const Address& addr,
                      const std::string* masked = nullptr);
    // Takes datagrams in order; new rows reach the view together at the end.
    template <typename Range, typename Take> void takeAll(const Range& datagrams, Take take) {
        ++batchDepth;
        try {
            for (const auto& d : datagrams)
                take(d);
        } catch (...) {
            // Left in a batch, the list would hold back new rows until another batch ends.
            --batchDepth;
            rows.commit();
            answersTaken();
            throw;
        }
        --batchDepth;
        rows.commit();
        answersTaken();
    }
    // A left-button release in the list: fills the form from the topmost selected row. Returns
    // why the form could not show it, if it could not.
    std::optional<std::string> showSelected();

    // Device ID of the topmost selected row, if any row is selected.
    std::optional<std::string> topmostSelectedId() const;

    // The device of the topmost selected row as the list shows it at this moment: where a
    // command to it goes.
    struct Target {
        std::string id;
        std::string ip;
        bool contested = false; // answered from several addresses: see DeviceListModel
    };
    std::optional<Target> selectedTarget() const;
    // The sender address of the record the form was last filled from, if any.
    const std::optional<std::string>& shownIp() const { return formIp; }

    // For the status bar: while a search runs, that it does and how many devices answered it;
    // otherwise how many devices are listed.
    QString searchText() const;

  Q_SIGNALS:
    // A refresh found no endpoint.
    void adapterNeeded();
    // searchText() has changed.
    void searchTextChanged();
    // An answer of the device `id` was listed but not shown: the form holds unwritten edits.
    void answerHeld(const QString& id);
    // For the status bar: an ID answered from several addresses (DeviceListModel::contestText).
    void senderConflict(const QString& text);

  private:
    // The row values of a record: its ID and type. Throws for a record that cannot be listed.
    static std::pair<QString, QString> rowValues(const protocol::Json& record);
    // Lists a record and shows it in the form where it is the selected device's. Returns why it
    // was listed but not shown, if it was not.
    std::optional<std::string> listRecord(const protocol::Json& record, const QString& id,
                                          const QString& type, const Address& addr);
    // An answer's fill: held back while the form holds edits.
    std::optional<std::string> fillFromAnswer(const protocol::Json& record, const QString& id,
                                              const std::string& ip);
    // Fills the form from `record`, received from `ip`; returns why the fill stopped early.
    std::optional<std::string> show(const protocol::Json& record, const std::string& ip);
    // After a batch: tells of the answers in it, once, and keeps a search going.
    void answersTaken();
    // Sends the configuration query once, with its lines.
    Refresh sendQuery();
    // A round went quiet: asks again or ends the rounds.
    void roundQuietReached();
    // No more rounds: the search ends once its answers have gone quiet.
    void endRounds();
    // Datagrams the system dropped so far on the endpoint's sockets, if it tells.
    std::optional<std::uint64_t> systemDrops() const;
    std::vector<int> selectedRows() const; // top to bottom

    DeviceRegistry devs;
    DeviceListModel rows;
    QPointer<QItemSelectionModel> selection;
    Fill fill;
    HoldsEdits holdsEdits;
    std::optional<std::string> formIp;
    Endpoint endpoint;
    std::uint16_t netRemotePort = protocol::devicePort;
    int batchDepth = 0;
    std::uint64_t listed = 0;     // records that reached a row
    std::uint64_t toldListed = 0; // as far as searchTextChanged has told of them
    bool searching = false;
    QTimer searchEnd;
    QTimer roundEnd;
    DropCounter dropCounter;
    bool roundsRunning = false;
    int roundNo = 0;
    int rowsAtRoundStart = 0;
    std::optional<std::uint64_t> dropsAtRoundStart;
    std::uint64_t lostInLastRound = 0; // after the rounds: answers the last one still lost
    diag::Tally refused;               // new devices a full registry turned away
};

} // namespace devicelist
