// The companion's calls into the operating system on POSIX systems.
#include "cli/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace cli::platform {

namespace {

std::string lastError() {
    return std::strerror(errno);
}

// The directory that holds `path` and the name in it.
std::pair<std::string, std::string> splitPath(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

bool writeAll(int fd, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

} // namespace

void prepareConsole() {
    // A terminal takes the bytes as the locale says; UTF-8 is the norm.
}

bool inputIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

FileText readSmallFile(const std::string& path, std::size_t maxBytes) {
    // Without O_NONBLOCK opening a FIFO waits for a writer that may never come.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {std::nullopt, lastError()};
    struct stat st {};
    std::string error;
    std::string text;
    if (::fstat(fd, &st) != 0) {
        error = lastError();
    } else if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
    } else if (std::size_t(st.st_size) > maxBytes) {
        error = "larger than " + std::to_string(maxBytes) + " bytes";
    } else {
        // The file may grow while it is read: one byte more than allowed tells.
        text.resize(maxBytes + 1);
        std::size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                error = lastError();
            if (n <= 0)
                break;
            got += std::size_t(n);
        }
        text.resize(got);
        if (error.empty() && got > maxBytes)
            error = "larger than " + std::to_string(maxBytes) + " bytes";
    }
    ::close(fd);
    if (!error.empty())
        return {std::nullopt, error};
    return {std::move(text), {}};
}

std::string unreplaceable(const std::string& path) {
    const auto [dir, name] = splitPath(path);
    if (name.empty() || name == "." || name == "..")
        return "not a file name";
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0)
        return S_ISREG(st.st_mode) ? std::string() : std::string("not a regular file");
    if (errno != ENOENT)
        return lastError();
    if (::stat(dir.c_str(), &st) != 0)
        return lastError();
    return S_ISDIR(st.st_mode) ? std::string() : std::string("not in a directory");
}

std::string replaceFile(const std::string& path, std::string_view bytes) {
    if (std::string why = unreplaceable(path); !why.empty())
        return why;
    const auto [dir, name] = splitPath(path);
    // mkostemp makes a new file (O_EXCL, never through a link) that only the owner can read.
    std::string temp = (dir == "/" ? dir : dir + '/') + '.' + name + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return lastError();
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    std::string error = ok ? std::string() : lastError();
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = lastError();
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = lastError();
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return error;
    }
    // The rename itself lasts once the directory is synced; the file is complete either way.
    if (const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
        ::fsync(d);
        ::close(d);
    }
    return {};
}

} // namespace cli::platform
