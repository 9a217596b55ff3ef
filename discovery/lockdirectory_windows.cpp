#include "discovery/lockdirectory.h"

#include <QDir>
#include <QStandardPaths>

namespace discovery {

QString lockDirectory() {
    // The user's local application data (not roaming: a lock belongs to this machine), in a
    // folder that the window and serial-net-cli share.
    static const QString dir = [] {
        const QString local = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        const QString folder = QDir(local.isEmpty() ? QDir::tempPath() : local)
                                   .filePath(QStringLiteral("serial-net-config"));
        QDir().mkpath(folder);
        return folder;
    }();
    return dir;
}

} // namespace discovery
