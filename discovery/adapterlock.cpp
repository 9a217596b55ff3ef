/*
 * Names a lock file after the IP and port, places it in the lock directory, and holds a QLockFile
 * on it for the object's lifetime. A live second holder is refused with AdapterInUse. A missing
 * directory or a file that cannot be made only logs a line and leaves the adapter unlocked.
 */
#include "discovery/adapterlock.h"

#include "discovery/lockdirectory.h"
#include "protocol/diag.h"

#include <QDir>
#include <QLockFile>

namespace discovery {

namespace {

std::string fileName(const std::string& ip, std::uint16_t port) {
    return "serial-net-config-" + ip + '-' + std::to_string(port) + ".lock";
}

} // namespace

// Builds the same path the constructor locks, or empty text when no directory is found; the reason
// is dropped.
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
    // tryLock(0) does not wait; with no stale time, a lock left by a dead process is still taken
    // over, since QLockFile checks whether its holder lives.
    if (file->tryLock(0))
        return;
    if (file->error() == QLockFile::LockFailedError)
        throw AdapterInUse("another copy of the tool is using the adapter " + ip);
    diag::line("adapter " + ip + " taken without a lock: the lock file cannot be made");
    // Without the file the object holds nothing, so destroying it releases nothing.
    file.reset();
}

AdapterLock::~AdapterLock() = default;

} // namespace discovery
