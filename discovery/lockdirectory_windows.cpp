#include "discovery/lockdirectory.h"

#include <QDir>
#include <QStandardPaths>

namespace discovery {

std::optional<std::string> lockDirectory(std::string& why) {
    // The user's local application data (not roaming: a lock belongs to this machine), in a
    // folder that the window and serial-net-cli share. The profile's folders are the user's own
    // by their inherited access rights, so no other user can make or change this one.
    static const QString dir = [] {
        const QString local = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        const QString folder = QDir(local.isEmpty() ? QDir::tempPath() : local)
                                   .filePath(QStringLiteral("serial-net-config"));
        QDir().mkpath(folder);
        return folder;
    }();
    if (!QDir(dir).exists()) {
        why = "cannot make " + QDir::toNativeSeparators(dir).toStdString();
        return std::nullopt;
    }
    return dir.toStdString();
}

} // namespace discovery
