#include "discovery/lockdirectory.h"

#include <QDir>
#include <QStandardPaths>

namespace discovery {

QString lockDirectory() {
    static const QString dir = [] {
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        return runtime.isEmpty() ? QDir::tempPath() : runtime;
    }();
    return dir;
}

} // namespace discovery
