// The adapter drop-down and the binding of the discovery endpoint to the chosen adapter.
#include "app/messagebox.h"
#include "app/window.h"
#include "discovery/adapterlock.h"
#include "discovery/netcards.h"
#include "discovery/udpsearch.h"
#include "protocol/diag.h"

#include <QComboBox>

#include <exception>

void window::netCardGet() {
    // The drop-down is cleared and refilled with the adapter list, in the list's order.
    netCards = discovery::adapterList(discovery::interfaceSource()());
    netLocalHost->clear();
    for (const std::string& card : netCards)
        netLocalHost->addItem(QString::fromStdString(card));
}

void window::netLocalHostChange(int) {
    // Any failure becomes a diagnostic line, so a bad choice leaves no endpoint instead of an
    // exception leaving the slot.
    try {
        bindSelectedAdapter();
    } catch (const std::exception& e) {
        diag::line(std::string("adapter change failed: ") + e.what());
    }
}

void window::bindSelectedAdapter() {
    // The old endpoint and its lock are released first, so a refused or failed bind leaves nothing
    // bound and this copy can lock the same adapter again.
    if (netObj) {
        netObj->close();
        netObj.reset();
    }
    adapterLock.reset();
    const std::string address = netLocalHost->currentText().toStdString();
    // An entry that is no IP address asks the user for an adapter instead of binding.
    if (!is_ip(address)) {
        showAdapterBox();
        return;
    }
    try {
        // The lock comes first: AdapterInUse stops the bind before any endpoint is made.
        auto lock = std::make_unique<discovery::AdapterLock>(address, netLocalPort);
        // No parent: netObj owns it.
        netObj = std::make_unique<SearchDevice>(address, netLocalPort, netRemotePort);
        connect(netObj.get(), &SearchDevice::datagramsReceived, this,
                [this](const DatagramBatch& batch) {
                    for (const Datagram& d : batch) {
                        // Each datagram is handled in its own try, so one that throws does not
                        // drop the rest of the batch.
                        try {
                            if (discovery::announce(d))
                                devAdd(d.bytes, d.from);
                        } catch (const std::exception& e) {
                            diag::line(std::string("datagram handling failed: ") + e.what());
                        }
                    }
                });
        // The lock is kept only once the endpoint exists; if the endpoint throws, the local lock
        // is released as the stack unwinds.
        adapterLock = std::move(lock);
    } catch (const std::exception& e) {
        diag::line(std::string("no endpoint: ") + e.what());
    }
}

void window::showAdapterBox() {
    messagebox::information(this, QStringLiteral("请选择网卡"),
                            QStringLiteral("请选择和设备所在局域网可互相ping通的本地网卡"));
}
