#pragma once

class QCoreApplication;

// Loads Qt's own Chinese texts, so that standard buttons read "确定" like the rest of the window.
// Returns false when they are not installed (Debian: qt6-translations-l10n); Qt's English texts
// stay then.
bool installQtTranslations(QCoreApplication& app);
