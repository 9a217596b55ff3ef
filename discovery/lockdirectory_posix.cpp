/*
 * Picks the POSIX lock directory: the user's runtime directory when it passes ownDirectory()'s
 * checks, otherwise a per-user folder under the temporary directory, made with mode 0700 and
 * checked the same way before use.
 */
#include "discovery/lockdirectory.h"

#include <QDir>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace discovery {

namespace {

// Looked up once: without a runtime directory Qt warns on every look-up.
const std::string& runtimeDirectory() {
    // Built on the first call; an empty result means there is no runtime directory, which sends
    // directoryFor() to the fallback.
    static const std::string dir =
        QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
    return dir;
}

} // namespace

std::optional<std::string> lockDirectory(std::string& why) {
    return directoryFor(runtimeDirectory(), QDir::tempPath().toStdString(), why);
}

std::string ownDirectory(const std::string& path) {
    // EEXIST is no failure: an existing entry goes on to the checks below, which decide whether it
    // may be used.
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
    // 077 covers the group and other permission bits, so a mode such as 0750 is refused.
    if ((st.st_mode & 077) != 0)
        return path + " is open to other users";
    return {};
}

std::optional<std::string> directoryFor(const std::string& runtime, const std::string& temp,
                                        std::string& why) {
    // A runtime directory that fails its checks is passed over silently; only the fallback's
    // reason reaches `why`.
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

} // namespace discovery
