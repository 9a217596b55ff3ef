/*
 * Finds resource files. It tries the program's directory first, then the data directory relative
 * to it. When neither has the file, it returns a working-directory path without checking that it
 * exists.
 */
#include "app/resources.h"

#include "app/window.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace resources {

QString find(const QString& program_dir, const QString& relativePath) {
    const QDir program(program_dir);
    for (const QString& base :
         {program.path(), program.filePath(QStringLiteral(SNC_DATA_FROM_BIN))}) {
        const QString path = QDir(base).absoluteFilePath(relativePath);
        if (QFileInfo::exists(path))
            return QDir::toNativeSeparators(QDir::cleanPath(path));
    }
    return QDir::toNativeSeparators(QDir::current().absoluteFilePath(relativePath));
}

} // namespace resources

QString MainWindow::resourcePath(const QString& relativePath) {
    return resources::find(QCoreApplication::applicationDirPath(), relativePath);
}
