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

namespace discovery {

// Everything the receiver thread touches. It is shared so that a receiver that outlives
// close()'s wait never sees freed memory.
struct Endpoint::Shared {
    explicit Shared(const Address& local) : socket(local, maxDatagram) {}

    discovery::UdpSocket socket; // its sockets are released by the receiver when it ends
    std::atomic<bool> running{false};
    std::promise<void> finished;
    std::future<void> finishedFuture = finished.get_future();

    std::mutex mutex; // guards the members below
    // Valid while `running` is set: close() clears the flag before the endpoint goes away.
    Endpoint* endpoint = nullptr;
    std::deque<Datagram> waiting;
    std::size_t waitingBytes = 0;
    std::size_t maxWaiting = Endpoint::maxWaiting;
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
                handOffPending =
                    QMetaObject::invokeMethod(endpoint, &Endpoint::handOff, Qt::QueuedConnection);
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

Endpoint::Endpoint(std::string localip, std::uint16_t localport, std::uint16_t remoteport,
                   QObject* parent)
    : QObject(parent), localAddress(std::move(localip)), localPortNumber(localport),
      devicePortNumber(remoteport) {
    qRegisterMetaType<DatagramBatch>("DatagramBatch");
    auto opened = std::make_shared<Shared>(Address{localAddress, localPortNumber});
    try {
        // Without it the endpoint still takes every datagram sent to its own address.
        opened->socket.openBroadcastReceiver();
    } catch (...) {
        report(failureText("broadcasts to port " + std::to_string(localPortNumber) +
                           " are not taken"));
    }
    opened->endpoint = this;
    opened->running = true;
    // On failure `opened` goes with its sockets.
    receiver = std::thread(&Endpoint::receiveLoop, opened);
    shared = std::move(opened);
}

void Endpoint::setMaxWaiting(std::size_t datagrams) {
    std::lock_guard lock(shared->mutex);
    shared->maxWaiting = datagrams;
}

std::size_t Endpoint::taken() const {
    std::lock_guard lock(shared->mutex);
    return shared->taken;
}

std::optional<std::uint64_t> Endpoint::systemDrops() const noexcept {
    return shared->socket.systemDrops();
}

void Endpoint::discardWaiting() {
    std::lock_guard lock(shared->mutex);
    shared->waiting.clear();
    shared->waitingBytes = 0;
}

Endpoint::~Endpoint() {
    try {
        close();
    } catch (...) {
        report(failureText("close failed"));
    }
}

void Endpoint::send(std::string_view data, const Address& addr) {
    diag::line(toString(addr));
    // After close() the sockets belong to the receiver, which releases them.
    if (!receiver.joinable())
        throw std::system_error(std::make_error_code(std::errc::bad_file_descriptor),
                                "send on a closed endpoint");
    shared->socket.send(data, addr);
}

bool Endpoint::close() {
    if (!receiver.joinable())
        return true;
    {
        // Under the queue's lock: once this returns the receiver queues and posts nothing more.
        std::lock_guard lock(shared->mutex);
        shared->running = false;
        shared->waiting.clear();
        shared->waitingBytes = 0;
    }
    if (!shared->socket.wake())
        report("close: cannot wake the receiver");

    if (shared->finishedFuture.wait_for(closeWait) == std::future_status::ready) {
        receiver.join();
        return true;
    }
    receiver.detach(); // it ends on its own; the shared state outlives us
    return false;
}

void Endpoint::receiveLoop(const std::shared_ptr<Shared>& shared) {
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

void Endpoint::handOff() {
    try {
        DatagramBatch batch;
        {
            std::lock_guard lock(shared->mutex);
            // After close() the queue is empty and stays so: nothing more is emitted.
            shared->handOffPending = false;
            const std::size_t n = std::min(batchSize, shared->waiting.size());
            batch.reserve(n);
            std::move(shared->waiting.begin(), shared->waiting.begin() + std::ptrdiff_t(n),
                      std::back_inserter(batch));
            shared->waiting.erase(shared->waiting.begin(),
                                  shared->waiting.begin() + std::ptrdiff_t(n));
            for (const Datagram& d : batch)
                shared->waitingBytes -= d.bytes.size();
            shared->reportDrops(shared->waiting.empty());
            // More are waiting: queued behind what is already posted, so the event loop runs
            // other events first.
            if (!shared->waiting.empty())
                shared->handOffPending =
                    QMetaObject::invokeMethod(this, &Endpoint::handOff, Qt::QueuedConnection);
        }
        if (batch.empty())
            return;
        const QPointer<Endpoint> alive(this);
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
        batchSize = std::size_t(std::clamp(fits, 1.0, double(maxBatch)));
    } catch (...) {
        report(failureText("hand-off failed"));
    }
}

bool announce(const Datagram& datagram, std::string* masked) {
    if (datagram.size > Endpoint::maxDatagram) {
        diag::line("receive failed: answer of " + std::to_string(datagram.size) +
                   " bytes exceeds " + std::to_string(Endpoint::maxDatagram) + " (sent by " +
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
