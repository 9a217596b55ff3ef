/*
 * Runs information boxes modally, or hands each fully built box to a replaceable hook kept in one
 * function-local static.
 */
#include "widgets/messagebox.h"

#include <QMessageBox>

#include <utility>

namespace messagebox {
namespace {
Hook& hook() {
    static Hook h;
    return h;
}
} // namespace

void information(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    box.setWindowModality(Qt::ApplicationModal);
    // With a hook set, exec is skipped so nothing blocks.
    if (hook()) {
        hook()(box);
        return;
    }
    box.exec();
}

Hook setHook(Hook h) {
    return std::exchange(hook(), std::move(h));
}

} // namespace messagebox
