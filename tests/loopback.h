#pragma once

// Loopback addresses of this test process. The tool binds port 5003 and devices port 5002, so
// suites that run at the same time (another build's, another checkout's) keep apart by address:
// each process takes a block of 14 addresses in 127.0.0.0/8 chosen by its process ID, away from
// 127.0.0.x. Two live processes share a block only when their IDs differ by a multiple of
// 1,044,480.

#include <QCoreApplication>
#include <QString>

#include <string>

// Address `host` (1 to 14) of this process's block.
inline std::string loopbackIp(int host) {
    constexpr long blocks = 255L * 256 * 16;
    const long block = long(QCoreApplication::applicationPid()) % blocks;
    const long a = 1 + block / (256 * 16);
    const long b = (block / 16) % 256;
    const long c = (block % 16) * 16 + host;
    return "127." + std::to_string(a) + '.' + std::to_string(b) + '.' + std::to_string(c);
}

inline QString loopback(int host) {
    return QString::fromStdString(loopbackIp(host));
}

// Wine, which runs the Windows tests, binds a UDP socket meant for an address that is no
// interface's own (127.0.0.2 and the like, or 192.0.2.1) to every address instead, so that it
// hears broadcasts as on Windows: two such sockets cannot share a port, their datagrams show
// 127.0.0.1 as sender, and binding an address that is not on the host succeeds. Tests that need
// any of that skip under wine; Windows itself behaves like Linux there.
inline bool underWine() {
#ifdef _WIN32
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

#define SKIP_UNDER_WINE()                                                                          \
    do {                                                                                           \
        if (underWine())                                                                           \
            QSKIP("wine binds other loopback addresses to every address");                         \
    } while (false)
