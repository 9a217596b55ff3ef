#pragma once

// Helpers shared by the discovery endpoint tests: a consumer of the endpoint's batches and
// reading back the diagnostic lines (plain sockets are in testsocket.h).

#include "discovery/udpsearch.h"
#include "protocol/diag.h"
#include "testsocket.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#ifndef O_BINARY
#define O_BINARY 0
#endif

inline QString q(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Takes an endpoint's batches the way the window does: announces each datagram in order and
// keeps those that are handed on, then runs `onHandled` for them (which may throw).
class Consumer : public QObject {
  public:
    void attach(discovery::Endpoint& endpoint) {
        connect(&endpoint, &discovery::Endpoint::datagramsReceived, this,
                [this](const DatagramBatch& batch) {
                    batches.push_back(batch);
                    for (const Datagram& d : batch)
                        if (discovery::announce(d)) {
                            handled.push_back(d);
                            if (onHandled)
                                onHandled(d);
                        }
                });
    }

    std::vector<DatagramBatch> batches;
    std::vector<Datagram> handled;
    std::function<void(const Datagram&)> onHandled;
};

// Redirects file descriptor 1 (and on Windows the standard output handle with it) into a file
// for the lifetime of the object, so that the diagnostic lines of the endpoint (printed from any
// thread) can be read back. The file is read by name: on Windows a second descriptor of the same
// file would share the writer's position.
class StdoutCapture {
  public:
    StdoutCapture() : _path(_dir.filePath(QStringLiteral("stdout")).toStdString()) {
        std::fflush(stdout);
        _fd = ::open(_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0600);
        _saved = ::dup(1);
        ::dup2(_fd, 1);
    }
    ~StdoutCapture() {
        restore();
        ::close(_fd);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    void restore() {
        if (_saved < 0)
            return;
        diag::drain(std::chrono::seconds(5));
        std::fflush(stdout);
        ::dup2(_saved, 1);
        ::close(_saved);
        _saved = -1;
    }

    // What was written so far; lines given to the diagnostic writer before this call included.
    std::string text() const {
        diag::drain(std::chrono::seconds(5));
        std::ifstream in(_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Complete lines only: a line still being written is left for the next look.
    QStringList lines() const {
        std::string all = text();
        all.erase(all.find_last_of('\n') == std::string::npos ? 0 : all.find_last_of('\n') + 1);
        QStringList result;
        std::size_t start = 0;
        for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
            result << q(all.substr(start, end - start));
        return result;
    }

  private:
    QTemporaryDir _dir;
    std::string _path;
    int _fd = -1;
    int _saved = -1;
};
