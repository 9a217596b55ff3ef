#include "widgets/pickonlycombobox.h"

#include <QKeyEvent>
#include <QWheelEvent>

void PickOnlyComboBox::keyPressEvent(QKeyEvent* event) {
    // Arrow keys, letters and Home/End would change the value with the list closed.
    const bool opens = event->key() == Qt::Key_F4 || event->key() == Qt::Key_Space ||
                       ((event->modifiers() & Qt::AltModifier) &&
                        (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up));
    if (opens) {
        QComboBox::keyPressEvent(event);
        return;
    }
    event->ignore();
}

void PickOnlyComboBox::wheelEvent(QWheelEvent* event) {
    // The wheel over the closed list would step through the entries without the list open.
    event->ignore();
}
