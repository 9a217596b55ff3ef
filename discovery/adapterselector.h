#pragma once

#include "discovery/udpsearch.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace discovery {

class AdapterLock;

// The local adapters the tool can talk through, and the one endpoint bound to the chosen
// adapter. Binding closes the endpoint there is and binds a new one; the adapter list is read
// once, when the selector is made.
class AdapterSelector : public QObject {
    Q_OBJECT
  public:
    AdapterSelector(std::uint16_t localPort, std::uint16_t remotePort, QObject* parent = nullptr);
    ~AdapterSelector() override;

    // The adapter list, in the platform's order; never empty.
    const std::vector<std::string>& netCards() const { return cards; }
    // Binds the endpoint to `address`. An address that is no IP address asks for an adapter;
    // a failed bind leaves no endpoint and prints why.
    void bind(const std::string& address);
    // The bound endpoint, or none.
    discovery::Endpoint* endpoint() const { return netObj.get(); }
    // Closes the endpoint, if any, and gives up the adapter.
    void close();

    std::uint16_t localPort() const { return netLocalPort; }
    std::uint16_t remotePort() const { return netRemotePort; }

  Q_SIGNALS:
    // What the bound endpoint receives, batch by batch, in order of receipt.
    void datagramsReceived(const DatagramBatch& batch);

    // The chosen entry is no adapter: the user must pick one on the devices' network.
    void adapterNeeded();

    // An endpoint was bound or closed, or a bind failed: endpoint() may have changed.
    void endpointChanged();

  private:
    std::vector<std::string> cards;
    std::uint16_t netLocalPort;
    std::uint16_t netRemotePort;
    std::unique_ptr<AdapterLock> lock; // held while netObj is bound
    std::unique_ptr<discovery::Endpoint> netObj;
};

} // namespace discovery
