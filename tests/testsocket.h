#pragma once

// Plain UDP sockets for the endpoint tests, and a look at this process's threads and open
// handles: testsocket_posix.cpp and testsocket_windows.cpp implement it.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

namespace testsocket {

#ifdef _WIN32
using Socket = std::uintptr_t; // SOCKET
#else
using Socket = int;
#endif
inline constexpr Socket invalid = Socket(-1);

// Socket-level options set before a bind.
enum class Option { Broadcast, ReuseAddress, ReusePort };

// Whether the platform has the option (SO_REUSEPORT is not on Windows).
bool has(Option option);

// The error numbers the endpoint reports (std::system_error's value) for an address that is in
// use and for a datagram too long to send.
int addressInUse();
int messageTooLong();
// The error of a bind with address reuse to an address another socket holds for itself: Windows
// answers WSAEACCES there, as for a socket it must not share.
int reuseRefused();

// The error of the last call here that failed (errno, or WSAGetLastError() on Windows).
int lastError();

// A socket bound to (ip, port) with each option in `options` set before the bind; `invalid`, with
// lastError() telling why, when the bind fails. Throws std::system_error when no socket can be
// made at all.
Socket bindSocket(const std::string& ip, std::uint16_t port,
                  std::initializer_list<Option> options = {});
// A socket bound to 127.0.0.1 on a port the system picks, which goes to `port`, without address
// reuse. Throws std::system_error.
Socket boundSocket(std::uint16_t& port);
// A port of 127.0.0.1 that was free a moment ago.
std::uint16_t freePort();
void closeSocket(Socket s);

// Sends `bytes` to (ip, port); the count sent, or -1.
long sendTo(Socket s, const std::string& bytes, const std::string& ip, std::uint16_t port);
long sendTo(Socket s, const std::string& bytes, std::uint16_t loopbackPort);

struct Received {
    std::string bytes;
    std::uint16_t fromPort = 0;
};
// The next datagram on `s` (at most 64 KiB), waiting up to `timeoutMs` for it.
std::optional<Received> receive(Socket s, int timeoutMs);

// The threads of this process, and its open files and sockets (its handles on Windows).
int threadCount();
int openHandleCount();

// Runs `attempt` in a child process that has become user "nobody", and gives its result; nothing
// where that cannot be done (not root, or no fork on the platform).
std::optional<bool> asAnotherUser(const std::function<bool()>& attempt);

} // namespace testsocket
