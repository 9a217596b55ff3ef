/*
 * Installs Qt's Simplified Chinese translation. The translator is parented to the application and
 * is deleted at once when loading fails.
 */
#include "app/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool installQtTranslations(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    // The window is Chinese whatever the user's locale.
    if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
