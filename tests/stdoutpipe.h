#pragma once

// Standard output redirected into a pipe while the object lives, for tests of what the program
// writes there and of what happens when nobody reads it.

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

class StdoutPipe {
  public:
    // `capacity` > 0 shrinks the pipe (to a page at least), so that a few lines fill it.
    explicit StdoutPipe(int capacity = 0) {
        std::fflush(stdout);
#ifdef _WIN32
        // _dup2 on descriptor 1 also replaces the standard output handle the writer uses.
        if (::_pipe(fds, capacity > 0 ? unsigned(capacity) : 65536u, _O_BINARY | _O_NOINHERIT) != 0)
            return;
#else
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        if (capacity > 0)
            ::fcntl(fds[1], F_SETPIPE_SZ, capacity);
#endif
        saved = ::dup(1);
        ::dup2(fds[1], 1);
    }
    ~StdoutPipe() {
        finish();
    }
    StdoutPipe(const StdoutPipe&) = delete;
    StdoutPipe& operator=(const StdoutPipe&) = delete;

    bool redirected() const {
        return saved >= 0;
    }

    // From now on a thread reads the pipe: output flows again.
    void startReading() {
        reader = std::thread([this] {
            char buffer[65536];
            for (;;) {
                const auto n = ::read(fds[0], buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return;
                const std::lock_guard lock(mutex);
                collected.append(buffer, std::size_t(n));
            }
        });
    }

    // Restores standard output and returns what was read. Without a reader the pipe is closed
    // unread: a write still stuck in it fails.
    std::string finish() {
        if (saved >= 0) {
            ::dup2(saved, 1);
            ::close(saved);
            saved = -1;
            ::close(fds[1]);
            if (!reader.joinable())
                ::close(fds[0]);
        }
        if (reader.joinable()) {
            reader.join(); // ends at end of file: no writer is left
            ::close(fds[0]);
        }
        const std::lock_guard lock(mutex);
        return collected;
    }

  private:
    int fds[2] = {-1, -1};
    int saved = -1;
    std::thread reader;
    std::mutex mutex;
    std::string collected;
};
