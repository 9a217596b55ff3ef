#include "discovery/adapterlock.h"

#include "discovery/lockdirectory.h"
#include "protocol/diag.h"

#include <QDir>
#include <QLockFile>

namespace discovery {

std::string AdapterLock::path(const std::string& ip, std::uint16_t port) {
    return QDir(lockDirectory())
        .filePath(QStringLiteral("serial-net-config-%1-%2.lock")
                      .arg(QString::fromStdString(ip))
                      .arg(port))
        .toStdString();
}

AdapterLock::AdapterLock(const std::string& ip, std::uint16_t port)
    : file(std::make_unique<QLockFile>(QString::fromStdString(path(ip, port)))) {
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
