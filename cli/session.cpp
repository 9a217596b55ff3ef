#include "cli/session.h"

#include "discovery/adapterlock.h"
#include "discovery/netcards.h"
#include "discovery/udpsearch.h"
#include "protocol/messages.h"

#include <QEventLoop>
#include <QTimer>

#include <exception>

namespace cli {

namespace {
// The query is sent again while waiting: a datagram lost on the way must not lose the device.
constexpr std::chrono::milliseconds resendEvery{500};
} // namespace

struct Session::Endpoint {
    std::string adapter;
    std::unique_ptr<discovery::AdapterLock> lock;
    std::unique_ptr<SearchDevice> socket;
};

Session::Session(const std::vector<std::string>& adapters) {
    if (adapters.empty())
        throw AdapterError("no IPv4 adapter besides 127.0.0.1");
    for (const std::string& adapter : adapters) {
        if (!is_ip(adapter))
            throw AdapterError("not an IPv4 address: " + adapter);
        auto e = std::make_unique<Endpoint>();
        e->adapter = adapter;
        try {
            e->lock = std::make_unique<discovery::AdapterLock>(adapter, localPort);
            e->socket = std::make_unique<SearchDevice>(adapter, localPort, remotePort);
        } catch (const std::exception& error) {
            throw AdapterError("cannot use the adapter " + adapter + ": " + error.what());
        }
        endpoints.push_back(std::move(e));
    }
}

Session::~Session() {
    for (auto& e : endpoints)
        e->socket->close();
}

void AnswerSet::add(Answer a) {
    std::string key = a.devId + '\0' + a.from.ip + '\0' + a.adapter;
    if (const auto it = index.find(key); it != index.end()) {
        answers[it->second] = std::move(a);
        return;
    }
    if (answers.size() >= bound) {
        ++dropped;
        return;
    }
    index.emplace(std::move(key), answers.size());
    answers.push_back(std::move(a));
}

AnswerSet Session::query(std::chrono::milliseconds wait, const Done& done) {
    AnswerSet answers;
    tooLongAnswers.clear();
    QEventLoop loop;
    std::vector<QMetaObject::Connection> connections;
    for (auto& e : endpoints) {
        const std::string adapter = e->adapter;
        connections.push_back(
            QObject::connect(e->socket.get(), &SearchDevice::datagramsReceived, &loop,
                             [this, &answers, &loop, &done, adapter](const DatagramBatch& batch) {
                                 for (const Datagram& d : batch) {
                                     if (d.size > SearchDevice::maxDatagram)
                                         noteTooLong(d);
                                     if (!discovery::announce(d))
                                         continue;
                                     try {
                                         const protocol::Json record = protocol::readJson(d.bytes);
                                         // The registry's own check of what counts as a device
                                         // record.
                                         devicelist::DeviceRegistry check;
                                         std::string id = check.store(record, d.bytes, d.from);
                                         answers.add({d.bytes, std::move(id), d.from, adapter});
                                     } catch (const std::exception&) {
                                         continue; // not a device record: nothing to list
                                     }
                                 }
                                 if (done && done(answers.list()))
                                     loop.quit();
                             }));
    }
    const auto broadcast = [this] {
        for (auto& e : endpoints) {
            try {
                e->socket->send(protocol::configQuery(), {"255.255.255.255", remotePort});
            } catch (const std::exception&) {
                // A send that fails now may work on the next try; the wait ends regardless.
            }
        }
    };
    QTimer resend;
    QObject::connect(&resend, &QTimer::timeout, &loop, broadcast);
    QTimer::singleShot(wait, &loop, &QEventLoop::quit);
    broadcast();
    resend.start(resendEvery);
    loop.exec();
    for (const auto& c : connections)
        QObject::disconnect(c);
    return answers;
}

void Session::noteTooLong(const Datagram& d) {
    const auto same = std::find_if(tooLongAnswers.begin(), tooLongAnswers.end(),
                                   [&](const TooLong& t) { return t.from == d.from; });
    if (same != tooLongAnswers.end())
        same->bytes = d.size;
    else if (tooLongAnswers.size() < maxTooLong)
        tooLongAnswers.push_back({d.from, d.size});
}

void Session::send(const std::string& adapter, const std::string& bytes, const std::string& ip) {
    for (auto& e : endpoints) {
        if (e->adapter == adapter) {
            e->socket->send(bytes, {ip, remotePort});
            return;
        }
    }
    throw AdapterError("no endpoint on the adapter " + adapter);
}

std::vector<std::string> adapters() {
    std::vector<std::string> out;
    for (const std::string& card : discovery::adapterList(discovery::interfaceSource()()))
        if (is_ip(card))
            out.push_back(card);
    return out;
}

} // namespace cli
