#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace messagebox {

// Shows a modal information box with one button and returns when the user has closed it.
void information(QWidget* parent, const QString& title, const QString& text);

// Test seam: while a hook is set, each box is built as usual and handed to the hook instead of
// being run, so that tests read its title and text without blocking. Returns the hook it replaces.
using Hook = std::function<void(QMessageBox& box)>;
Hook setHook(Hook hook);

} // namespace messagebox
