/*
 * Owns the adapter lock and the endpoint for the chosen adapter; a bind closes both, then takes
 * the lock before making the endpoint. Received batches are forwarded through the selector's own
 * datagramsReceived signal. endpointChanged follows every bind attempt and every close that
 * dropped an endpoint.
 */
#include "discovery/adapterselector.h"

#include "discovery/adapterlock.h"
#include "discovery/netcards.h"
#include "protocol/diag.h"

#include <exception>

namespace discovery {

AdapterSelector::AdapterSelector(std::uint16_t localPort, std::uint16_t remotePort, QObject* parent)
    : QObject(parent), cards(adapterList(interfaceSource()())), netLocalPort(localPort),
      netRemotePort(remotePort) {}

AdapterSelector::~AdapterSelector() {
    close();
}

void AdapterSelector::close() {
    // Only a close that dropped an endpoint emits, so closing an idle selector is silent.
    const bool open = netObj != nullptr;
    if (netObj) {
        netObj->close();
        netObj.reset();
    }
    lock.reset();
    if (open)
        Q_EMIT endpointChanged();
}

void AdapterSelector::bind(const std::string& address) {
    close();
    if (!is_ip(address)) {
        // The inner close may have emitted nothing, so the loss of any endpoint is announced here
        // before adapterNeeded.
        Q_EMIT endpointChanged();
        Q_EMIT adapterNeeded();
        return;
    }
    try {
        auto held = std::make_unique<AdapterLock>(address, netLocalPort);
        netObj = std::make_unique<discovery::Endpoint>(address, netLocalPort, netRemotePort);
        connect(netObj.get(), &discovery::Endpoint::datagramsReceived, this,
                &AdapterSelector::datagramsReceived);
        // The lock is kept only once the endpoint exists; if the endpoint throws, the local lock
        // is released as the stack unwinds.
        lock = std::move(held);
    } catch (const std::exception& e) {
        diag::line(std::string("no endpoint: ") + e.what());
    }
    Q_EMIT endpointChanged();
}

} // namespace discovery
