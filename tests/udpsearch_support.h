#pragma once

// Helpers shared by the discovery endpoint tests: a consumer of the endpoint's batches, reading
// back the diagnostic lines and plain sockets.

#include "discovery/udpsearch.h"
#include "protocol/diag.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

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

// Redirects file descriptor 1 into a temporary file for the lifetime of the object, so that the
// diagnostic lines of the endpoint (printed from any thread) can be read back.
class StdoutCapture {
  public:
    StdoutCapture() {
        std::fflush(stdout);
        _file = std::tmpfile();
        _saved = ::dup(1);
        ::dup2(::fileno(_file), 1);
    }
    ~StdoutCapture() {
        restore();
        std::fclose(_file);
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
        std::string all;
        char chunk[65536];
        off_t offset = 0;
        for (ssize_t n; (n = ::pread(::fileno(_file), chunk, sizeof chunk, offset)) > 0;) {
            all.append(chunk, std::size_t(n));
            offset += n;
        }
        return all;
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
    std::FILE* _file = nullptr;
    int _saved = -1;
};

inline int udpSocket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::system_error(errno, std::system_category(), "socket");
    return fd;
}

// A plain socket bound to (ip, port), with each socket-level option in `options` set to 1 before
// the bind; -1 with errno set when the bind fails.
inline int bindSocket(const std::string& ip, std::uint16_t port,
                      std::initializer_list<int> options = {}) {
    const int fd = udpSocket();
    for (const int option : options) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, option, &on, sizeof on);
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0)
        return fd;
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}
