/*
 * Implements the test socket helpers with POSIX IPv4 UDP calls, and counts threads and descriptors
 * from /proc/self. bindSocket does the work: boundSocket calls it with port 0 and reads the chosen
 * port back with getsockname, and freePort closes that socket at once. So freePort's port was free
 * only when it was picked. Errors pass through errno, which bindSocket restores after closing a
 * failed socket.
 */
#include "testsocket.h"

#include <QDir>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace testsocket {
namespace {

// The port is stored in network byte order. The address comes from inet_pton reading a dotted IPv4
// string.
sockaddr_in addressOf(const std::string& ip, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
    return sa;
}

// Maps each Option to its SOL_SOCKET name. The -1 after the switch is reached only for a value
// outside the enum.
int optionName(Option option) {
    switch (option) {
    case Option::Broadcast:
        return SO_BROADCAST;
    case Option::ReuseAddress:
        return SO_REUSEADDR;
    case Option::ReusePort:
        return SO_REUSEPORT;
    }
    return -1;
}

int countEntries(const char* dir) {
    return int(QDir(QString::fromLatin1(dir))
                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

} // namespace

// Every option counts as present because this build uses SO_REUSEPORT directly.
bool has(Option) {
    return true;
}

int addressInUse() {
    return EADDRINUSE;
}

int messageTooLong() {
    return EMSGSIZE;
}

// On POSIX a refused reuse bind fails the same way as any bind to a taken address.
int reuseRefused() {
    return EADDRINUSE;
}

int lastError() {
    return errno;
}

Socket bindSocket(const std::string& ip, std::uint16_t port,
                  std::initializer_list<Option> options) {
    // SOCK_CLOEXEC keeps the descriptor from passing into programs started by exec.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::system_error(errno, std::system_category(), "socket");
    // setsockopt results are not checked, so a failed option shows up, if at all, only in the
    // bind's outcome.
    for (const Option option : options) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, optionName(option), &on, sizeof on);
    }
    const sockaddr_in sa = addressOf(ip, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0)
        return fd;
    // close may overwrite errno, so the bind's error is saved and put back for lastError().
    const int error = errno;
    ::close(fd);
    errno = error;
    return invalid;
}

Socket boundSocket(std::uint16_t& port) {
    // Port 0 makes the kernel pick a free ephemeral port, which getsockname then reports.
    const int fd = bindSocket("127.0.0.1", 0);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // fd < 0 means the bind failed, and errno still holds its cause from bindSocket.
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) < 0)
        throw std::system_error(errno, std::system_category(), "bind");
    port = ntohs(sa.sin_port);
    return fd;
}

std::uint16_t freePort() {
    std::uint16_t port = 0;
    ::close(boundSocket(port));
    return port;
}

void closeSocket(Socket s) {
    ::close(s);
}

long sendTo(Socket s, const std::string& bytes, const std::string& ip, std::uint16_t port) {
    const sockaddr_in to = addressOf(ip, port);
    return long(::sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                         sizeof to));
}

long sendTo(Socket s, const std::string& bytes, std::uint16_t loopbackPort) {
    return sendTo(s, bytes, "127.0.0.1", loopbackPort);
}

std::optional<Received> receive(Socket s, int timeoutMs) {
    // A timeout (0) or an error (-1) from poll gives nothing. A negative timeoutMs waits without
    // limit.
    pollfd pfd{s, POLLIN, 0};
    if (::poll(&pfd, 1, timeoutMs) != 1)
        return std::nullopt;
    // 64 KiB holds any IPv4 UDP payload, so a datagram is never cut short.
    std::string buffer(65536, '\0');
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n =
        ::recvfrom(s, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0)
        return std::nullopt;
    // The string shrinks to the bytes actually received; for example, a 12-byte datagram gives a
    // 12-character string.
    buffer.resize(std::size_t(n));
    return Received{buffer, ntohs(from.sin_port)};
}

int threadCount() {
    return countEntries("/proc/self/task");
}

int openHandleCount() {
    return countEntries("/proc/self/fd");
}

// Only root can change to another user. In the child, the group is set before the user because,
// once root's uid is given up, setgid would be refused. The exit status is 0 if attempt returned
// true, 1 if false, and 2 if the switch failed. A failed waitpid, a child killed by a signal, or
// status 2 all give nothing.
std::optional<bool> asAnotherUser(const std::function<bool()>& attempt) {
    if (::geteuid() != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0)
        ::_exit(::setgid(65534) == 0 && ::setuid(65534) == 0 ? (attempt() ? 0 : 1) : 2);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 2)
        return std::nullopt;
    return WEXITSTATUS(status) == 0;
}

} // namespace testsocket
