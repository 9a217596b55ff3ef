/*
 * Shows modal information boxes, or hands each box, once built, to an installed hook instead of
 * running it.
 */
#include "app/messagebox.h"

#include <QMessageBox>

namespace messagebox {
namespace {
Hook& hook()
{
    static Hook h;
    return h;
}
} // namespace

void information(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    box.setWindowModality(Qt::ApplicationModal);
    // With a hook set, exec() is never called.
    if (hook()) {
        hook()(box);
        return;
    }
    box.exec();
}

void setHook(Hook h) { hook() = std::move(h); }

} // namespace messagebox
