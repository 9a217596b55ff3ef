/*
 * Applies the application's font for Chinese text and, under wine, switches Qt's Windows platform
 * to its FreeType engine. useFreeTypeUnderWine only sets an environment variable, so it works only
 * before the QApplication exists. useChineseFont then looks the preferred family up in the font
 * database.
 */
#include "app/fonts.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

QString preferredChineseFamily(const QStringList& families) {
    // The preferred names form the outer loop, so "Microsoft YaHei" wins even when "SimSun" comes
    // earlier in `families`.
    for (const QLatin1String wanted : {QLatin1String("Microsoft YaHei"), QLatin1String("SimSun")})
        for (const QString& family : families)
            if (family.compare(wanted, Qt::CaseInsensitive) == 0)
                return family;
    return {};
}

void useFreeTypeUnderWine() {
#ifdef Q_OS_WIN
    // Wine's ntdll exports its version; Windows' does not.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll && ::GetProcAddress(ntdll, "wine_get_version") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "windows:fontengine=freetype");
#endif
}

QString useChineseFont(QApplication& app) {
#ifdef Q_OS_WIN
    // The family is spelled as the database lists it.
    if (const QString family = preferredChineseFamily(QFontDatabase::families());
        !family.isEmpty()) {
        QFont font = QApplication::font();
        font.setFamilies({family});
        app.setFont(font);
    }
#else
    Q_UNUSED(app);
#endif
    return QApplication::font().family();
}
