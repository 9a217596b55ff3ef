/*
 * Installs, per button, a key filter owned by that button which turns plain, non-repeated Enter or
 * keypad Enter into an animated click.
 */
#include "widgets/enterclick.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>

namespace {

class EnterClicks : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Enter with Ctrl, Alt or Shift is meant for something else.
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        // Only clickOnEnter installs this filter, always on a button, so the cast holds.
        auto* button = static_cast<QAbstractButton*>(watched);
        if (!enter || !plain || key->isAutoRepeat() || !button->isEnabled())
            return false;
        button->animateClick();
        // Returning true consumes the press, so the button never also handles it itself.
        return true;
    }
};

} // namespace

void clickOnEnter(QAbstractButton* button) {
    button->installEventFilter(new EnterClicks(button));
}
