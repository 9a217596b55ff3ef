#pragma once

#include <QString>
#include <QStringList>

class QApplication;

// The Chinese font the window prefers on Windows: "Microsoft YaHei", else "SimSun". The first of
// them among `families` (as QFontDatabase::families() lists them, in any case), spelled as
// listed there; an empty text when neither is there.
QString preferredChineseFamily(const QStringList& families);

// Under wine, asks Qt's Windows platform for its FreeType font engine, unless a platform was
// chosen: text drawn through wine's GDI goes missing in some widgets (line edits stay blank).
// Windows itself keeps Qt's own choice. Call before the QApplication is made.
void useFreeTypeUnderWine();

// On Windows, makes the preferred Chinese font the application's font at the size it had. Where
// neither is installed (under wine, say), and on other systems, whose own font settings rule, the
// font stays as it was: Qt's fallback still finds a font for Chinese text. Returns the family
// the application uses afterwards.
QString useChineseFont(QApplication& app);
