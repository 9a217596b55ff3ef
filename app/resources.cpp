#include "app/resources.h"

#include "app/window.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace resources {

QString find(const QString& program_dir, const QString& relative_path) {
    const QDir program(program_dir);
    for (const QString& base :
         {program.path(), program.filePath(QStringLiteral(SNC_DATA_FROM_BIN))}) {
        const QString path = QDir(base).absoluteFilePath(relative_path);
        if (QFileInfo::exists(path))
            return QDir::toNativeSeparators(QDir::cleanPath(path));
    }
    return QDir::toNativeSeparators(QDir::current().absoluteFilePath(relative_path));
}

} // namespace resources

QString window::resource_path(const QString& relative_path) {
    return resources::find(QCoreApplication::applicationDirPath(), relative_path);
}
