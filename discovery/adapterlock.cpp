#include "discovery/adapterlock.h"

#include "protocol/diag.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace discovery {

namespace {

// Looked up once: without a runtime directory Qt warns on every look-up.
const std::string& runtimeDirectory() {
    static const std::string dir =
        QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
    return dir;
}

std::optional<std::string> lockDirectory(std::string& why) {
    return AdapterLock::directoryFor(runtimeDirectory(), QDir::tempPath().toStdString(), why);
}

std::string fileName(const std::string& ip, std::uint16_t port) {
    return "serial-net-config-" + ip + '-' + std::to_string(port) + ".lock";
}

} // namespace

std::string AdapterLock::ownDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot make " + path + ": " + std::strerror(errno);
    // lstat: a link is refused whatever it points to, since its target can change.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return "cannot check " + path + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return path + " is not a directory";
    if (st.st_uid != ::geteuid())
        return path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & 077) != 0)
        return path + " is open to other users";
    return {};
}

std::optional<std::string> AdapterLock::directoryFor(const std::string& runtime,
                                                     const std::string& temp, std::string& why) {
    if (!runtime.empty() && ownDirectory(runtime).empty())
        return runtime;
    const std::string fallback =
        QDir(QString::fromStdString(temp))
            .filePath(QStringLiteral("serial-net-config-%1").arg(::geteuid()))
            .toStdString();
    why = ownDirectory(fallback);
    if (!why.empty())
        return std::nullopt;
    return fallback;
}

std::string AdapterLock::path(const std::string& ip, std::uint16_t port) {
    std::string why;
    const auto dir = lockDirectory(why);
    return dir ? QDir(QString::fromStdString(*dir))
                     .filePath(QString::fromStdString(fileName(ip, port)))
                     .toStdString()
               : std::string();
}

AdapterLock::AdapterLock(const std::string& ip, std::uint16_t port) {
    std::string why;
    const auto dir = lockDirectory(why);
    if (!dir) {
        diag::line("adapter " + ip + " taken without a lock: " + why);
        return;
    }
    file = std::make_unique<QLockFile>(
        QDir(QString::fromStdString(*dir)).filePath(QString::fromStdString(fileName(ip, port))));
    // Held as long as the tool runs: only a dead holder makes a lock stale, never its age.
    file->setStaleLockTime(0);
    if (file->tryLock(0))
        return;
    if (file->error() == QLockFile::LockFailedError)
        throw AdapterInUse("another copy of the tool is using the adapter " + ip);
    diag::line("adapter " + ip + " taken without a lock: the lock file cannot be made");
    file.reset();
}

AdapterLock::~AdapterLock() = default;

} // namespace discovery
