#include "protocol/stdoutput.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace diag::stdoutput {

void prepareWriter() {
    // The write fails with EPIPE instead: SIGPIPE raised by this thread's write stays blocked.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
#ifdef __linux__
    // Output can wait; a receiver taking a burst of answers cannot. On Linux a nice value is the
    // calling thread's own.
    constexpr int writerNice = 10;
    (void)::setpriority(PRIO_PROCESS, 0, writerNice);
#endif
}

bool writeAll(std::string_view text) {
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, at, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace diag::stdoutput
