#include "discovery/udpsearch.h"

#include "protocol/diag.h"
#include "protocol/mask.h"

#include <QByteArrayView>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

constexpr auto closeWait = std::chrono::milliseconds(100);

// Prints a line from a place that must not throw (thread body, catch handlers).
void report(std::string_view text) noexcept {
    try {
        diag::line(text);
    } catch (...) {
    }
}

std::string failureText(std::string_view prefix) {
    try {
        throw;
    } catch (const std::exception& e) {
        return std::string(prefix) + ": " + e.what();
    } catch (...) {
        return std::string(prefix);
    }
}

bool isUtf8(std::string_view bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    return !decoder.hasError();
}

} // namespace

// Everything the receiver thread touches. It is shared so that a receiver that outlives
// close()'s wait never sees freed memory.
struct SearchDevice::Shared {
    explicit Shared(const Address& local) : socket(local, maxDatagram) {}

    discovery::UdpSocket socket; // its sockets are released by the receiver when it ends
    std::atomic<bool> running{false};
    std::promise<void> finished;
    std::future<void> finishedFuture = finished.get_future();

    std::mutex mutex; // guards the members below
    // Valid while `running` is set: close() clears the flag before the endpoint goes away.
    SearchDevice* endpoint = nullptr;
    std::deque<Datagram> waiting;
    std::size_t waitingBytes = 0;
    std::size_t maxWaiting = SearchDevice::maxWaiting;
    bool handOffPending = false; // a hand-off is posted to the endpoint's thread
    diag::Tally dropped;         // datagrams the bound turned away
    std::size_t taken = 0;       // datagrams received so far, queued or dropped

    // Moves `received` to the queue, as far as the bound allows, and posts a hand-off unless one
    // is pending. Once the endpoint is closed the datagrams are dropped.
    void enqueue(std::vector<Datagram>& received) {
        if (received.empty())
            return;
        std::lock_guard lock(mutex);
        taken += received.size();
        if (running) {
            // A full queue gives up its oldest datagrams: what arrives last, such as the answers
            // to the latest query, is what the user waits for.
            for (Datagram& d : received) {
                while (!waiting.empty() && (waiting.size() >= maxWaiting ||
                                            waitingBytes + d.bytes.size() > maxWaitingBytes)) {
                    waitingBytes -= waiting.front().bytes.size();
                    waiting.pop_front();
                    dropped.add();
                }
                waitingBytes += d.bytes.size();
                waiting.push_back(std::move(d));
            }
            reportDrops(false);
            if (!handOffPending && !waiting.empty())
                handOffPending = QMetaObject::invokeMethod(endpoint, &SearchDevice::handOff,
                                                           Qt::QueuedConnection);
        }
        received.clear();
    }

    // One line a second at most while datagrams are being dropped, and one when the queue has
    // drained. Called under the lock.
    void reportDrops(bool drained) {
        if (const std::size_t n = dropped.due(drained))
            report("receive queue full: " + std::to_string(n) + " datagrams dropped");
    }
};

SearchDevice::SearchDevice(std::string localip, std::uint16_t localport, std::uint16_t remoteport,
                           QObject* parent)
    : QObject(parent), _localip(std::move(localip)), _localport(localport),
      _remoteport(remoteport) {
    qRegisterMetaType<DatagramBatch>("DatagramBatch");
    auto shared = std::make_shared<Shared>(Address{_localip, _localport});
    try {
        // Without it the endpoint still takes every datagram sent to its own address.
        shared->socket.openBroadcastReceiver();
    } catch (...) {
        report(failureText("broadcasts to port " + std::to_string(_localport) + " are not taken"));
    }
    shared->endpoint = this;
    shared->running = true;
    // On failure `shared` goes with its sockets.
    _searchDeviceProcessHandle = std::thread(&SearchDevice::searchDeviceProcess, shared);
    _shared = std::move(shared);
}

void SearchDevice::setMaxWaiting(std::size_t datagrams) {
    std::lock_guard lock(_shared->mutex);
    _shared->maxWaiting = datagrams;
}

std::size_t SearchDevice::taken() const {
    std::lock_guard lock(_shared->mutex);
    return _shared->taken;
}

std::optional<std::uint64_t> SearchDevice::systemDrops() const noexcept {
    return _shared->socket.systemDrops();
}

void SearchDevice::discardWaiting() {
    std::lock_guard lock(_shared->mutex);
    _shared->waiting.clear();
    _shared->waitingBytes = 0;
}

SearchDevice::~SearchDevice() {
    try {
        close();
    } catch (...) {
        report(failureText("close failed"));
    }
}

void SearchDevice::send(std::string_view data, const Address& addr) {
    diag::line(toString(addr));
    // After close() the sockets belong to the receiver, which releases them.
    if (!_searchDeviceProcessHandle.joinable())
        throw std::system_error(std::make_error_code(std::errc::bad_file_descriptor),
                                "send on a closed endpoint");
    _shared->socket.send(data, addr);
}

bool SearchDevice::close() {
    if (!_searchDeviceProcessHandle.joinable())
        return true;
    {
        // Under the queue's lock: once this returns the receiver queues and posts nothing more.
        std::lock_guard lock(_shared->mutex);
        _shared->running = false;
        _shared->waiting.clear();
        _shared->waitingBytes = 0;
    }
    if (!_shared->socket.wake())
        report("close: cannot wake the receiver");

    if (_shared->finishedFuture.wait_for(closeWait) == std::future_status::ready) {
        _searchDeviceProcessHandle.join();
        return true;
    }
    _searchDeviceProcessHandle.detach(); // it ends on its own; the shared state outlives us
    return false;
}

void SearchDevice::searchDeviceProcess(const std::shared_ptr<Shared>& shared) {
    Shared& s = *shared;
    std::vector<Datagram> received;
    while (s.running) {
        try {
            // Drain everything waiting before the next wait, queueing chunk by chunk so that the
            // endpoint's thread can start on a burst while the rest is still being read.
            for (bool more = s.socket.wait(); more && s.running;) {
                try {
                    more = s.socket.receive(received);
                } catch (...) {
                    s.enqueue(received); // what came before the failure
                    throw;
                }
                s.enqueue(received);
            }
        } catch (...) {
            received.clear();
            report(failureText("receive failed"));
        }
    }
    // Released before the line: once "close" shows, the address can be bound again.
    s.socket.close();
    report("close");
    s.finished.set_value();
}

void SearchDevice::handOff() {
    try {
        DatagramBatch batch;
        {
            std::lock_guard lock(_shared->mutex);
            // After close() the queue is empty and stays so: nothing more is emitted.
            _shared->handOffPending = false;
            const std::size_t n = std::min(_batchSize, _shared->waiting.size());
            batch.reserve(n);
            std::move(_shared->waiting.begin(), _shared->waiting.begin() + std::ptrdiff_t(n),
                      std::back_inserter(batch));
            _shared->waiting.erase(_shared->waiting.begin(),
                                   _shared->waiting.begin() + std::ptrdiff_t(n));
            for (const Datagram& d : batch)
                _shared->waitingBytes -= d.bytes.size();
            _shared->reportDrops(_shared->waiting.empty());
            // More are waiting: queued behind what is already posted, so the event loop runs
            // other events first.
            if (!_shared->waiting.empty())
                _shared->handOffPending =
                    QMetaObject::invokeMethod(this, &SearchDevice::handOff, Qt::QueuedConnection);
        }
        if (batch.empty())
            return;
        const QPointer<SearchDevice> alive(this);
        const auto start = std::chrono::steady_clock::now();
        Q_EMIT datagramsReceived(batch);
        if (!alive)
            return;
        // The consumer's cost per datagram is not known here and may grow as it goes (a longer
        // device list), so each batch is sized by how long the last one took.
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double fits = double(batch.size()) *
                            std::chrono::duration<double>(batchTime).count() / std::max(took, 1e-9);
        _batchSize = std::size_t(std::clamp(fits, 1.0, double(maxBatch)));
    } catch (...) {
        report(failureText("hand-off failed"));
    }
}

namespace discovery {

bool announce(const Datagram& datagram, std::string* masked) {
    if (datagram.size > SearchDevice::maxDatagram) {
        diag::line("receive failed: answer of " + std::to_string(datagram.size) +
                   " bytes exceeds " + std::to_string(SearchDevice::maxDatagram) + " (sent by " +
                   toString(datagram.from) + ")");
        return false;
    }
    const std::string& bytes = datagram.bytes;
    if (!isUtf8(bytes)) {
        diag::line("receive failed: datagram of " + std::to_string(bytes.size()) +
                   " bytes is not valid UTF-8");
        return false;
    }
    std::string text = protocol::maskPasswords(bytes);
    diag::line(text);
    if (masked)
        *masked = std::move(text);
    diag::line(toString(datagram.from));
    return !bytes.empty();
}

} // namespace discovery
