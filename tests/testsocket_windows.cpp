// Winsock before anything that includes windows.h, which would bring the old Winsock.
#include <winsock2.h>

#include <tlhelp32.h>
#include <windows.h>
#include <ws2tcpip.h>

#include "testsocket.h"

#include <system_error>

namespace testsocket {
namespace {

// Same address layout as the POSIX build; inet_pton comes from ws2tcpip.h here.
sockaddr_in addressOf(const std::string& ip, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
    return sa;
}

// The function-static runs WSAStartup once per process, and its result is kept. So after a failed
// start, every later call throws again with the same code. WSACleanup is never called here.
void startWinsock() {
    static const int started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0)
        throw std::system_error(started, std::system_category(), "WSAStartup");
}

} // namespace

// Windows has no SO_REUSEPORT; the other two options exist.
bool has(Option option) {
    return option != Option::ReusePort;
}

int addressInUse() {
    return WSAEADDRINUSE;
}

int messageTooLong() {
    return WSAEMSGSIZE;
}

int reuseRefused() {
    return WSAEACCES;
}

// WSAGetLastError is per thread, so it must be read on the thread whose call failed.
int lastError() {
    return ::WSAGetLastError();
}

Socket bindSocket(const std::string& ip, std::uint16_t port,
                  std::initializer_list<Option> options) {
    // Winsock has to be started before WSASocketW. boundSocket and freePort also reach it through
    // here.
    startWinsock();
    // WSA_FLAG_NO_HANDLE_INHERIT keeps the handle out of child processes, much as SOCK_CLOEXEC
    // does on POSIX.
    const SOCKET s =
        ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        throw std::system_error(::WSAGetLastError(), std::system_category(), "socket");
    for (const Option option : options) {
        const BOOL on = TRUE;
        // Broadcast maps to SO_BROADCAST and anything else to SO_REUSEADDR. ReusePort is then
        // skipped by has(), so asking for it sets nothing and gives no error.
        const int name = option == Option::Broadcast ? SO_BROADCAST : SO_REUSEADDR;
        if (has(option))
            ::setsockopt(s, SOL_SOCKET, name, reinterpret_cast<const char*>(&on), sizeof on);
    }
    const sockaddr_in sa = addressOf(ip, port);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0)
        return s;
    // closesocket can change the last error, so the bind's error is saved and set again for
    // lastError().
    const int error = ::WSAGetLastError();
    ::closesocket(s);
    ::WSASetLastError(error);
    return invalid;
}

Socket boundSocket(std::uint16_t& port) {
    const Socket s = bindSocket("127.0.0.1", 0);
    sockaddr_in sa{};
    int len = sizeof sa;
    // SOCKET is unsigned here, so failure is tested against invalid rather than with < 0.
    if (s == invalid || ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        throw std::system_error(::WSAGetLastError(), std::system_category(), "bind");
    port = ntohs(sa.sin_port);
    return s;
}

std::uint16_t freePort() {
    std::uint16_t port = 0;
    ::closesocket(boundSocket(port));
    return port;
}

void closeSocket(Socket s) {
    ::closesocket(s);
}

long sendTo(Socket s, const std::string& bytes, const std::string& ip, std::uint16_t port) {
    const sockaddr_in to = addressOf(ip, port);
    // Winsock's sendto takes the length as an int.
    return long(::sendto(s, bytes.data(), int(bytes.size()), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to));
}

long sendTo(Socket s, const std::string& bytes, std::uint16_t loopbackPort) {
    return sendTo(s, bytes, "127.0.0.1", loopbackPort);
}

std::optional<Received> receive(Socket s, int timeoutMs) {
    // As on POSIX, only exactly one ready socket goes on to recvfrom. A timeout or SOCKET_ERROR
    // gives nothing.
    WSAPOLLFD pfd{s, POLLRDNORM, 0};
    if (::WSAPoll(&pfd, 1, timeoutMs) != 1)
        return std::nullopt;
    std::string buffer(65536, '\0');
    sockaddr_in from{};
    int len = sizeof from;
    const int n = ::recvfrom(s, buffer.data(), int(buffer.size()), 0,
                             reinterpret_cast<sockaddr*>(&from), &len);
    if (n == SOCKET_ERROR)
        return std::nullopt;
    buffer.resize(std::size_t(n));
    return Received{buffer, ntohs(from.sin_port)};
}

// The snapshot lists threads of every process, so entries are counted only when their owner is
// this process. The result is -1 if no snapshot can be taken.
int threadCount() {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    int count = 0;
    THREADENTRY32 entry{};
    // dwSize must be set before Thread32First, or the walk fails at once.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId())
            ++count;
    ::CloseHandle(snapshot);
    return count;
}

// This counts every kernel handle the process holds, such as events, threads and keys, not only
// sockets and files. It is -1 if the query fails.
int openHandleCount() {
    DWORD count = 0;
    return ::GetProcessHandleCount(::GetCurrentProcess(), &count) ? int(count) : -1;
}

// Windows has no fork, so this never gives a result.
std::optional<bool> asAnotherUser(const std::function<bool()>&) {
    return std::nullopt;
}

} // namespace testsocket
