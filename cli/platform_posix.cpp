#include "cli/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cli::platform {

void prepareConsole() {
    // A terminal takes the bytes as the locale says; UTF-8 is the norm.
}

bool inputIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

std::optional<std::string> writePrivateFile(const std::string& path, std::string_view text) {
    // The file holds passwords: it is the owner's alone from the moment it exists.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::strerror(errno);
    bool ok = ::fchmod(fd, 0600) == 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? std::size_t(n) : 0;
    }
    const int error = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        return std::strerror(error);
    return std::nullopt;
}

} // namespace cli::platform
