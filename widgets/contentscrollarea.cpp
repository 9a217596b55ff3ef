#include "widgets/contentscrollarea.h"

#include <QApplication>

ContentScrollArea::ContentScrollArea(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // Focus goes to the fields inside, never to the area itself (it would be the first stop of
    // Tab).
    setFocusPolicy(Qt::NoFocus);
    // Tab scrolls only when it moves within the area; focus coming from outside must scroll too.
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { focusChanged(now); });
}

void ContentScrollArea::focusChanged(QWidget* now) {
    if (now && widget() && widget()->isAncestorOf(now))
        ensureWidgetVisible(now);
}

void ContentScrollArea::setContents(QWidget* contents) {
    // Growing is allowed, shrinking below the natural size is not: below it the area scrolls.
    contents->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    setWidget(contents);
}

QSize ContentScrollArea::sizeHint() const {
    const int frame = 2 * frameWidth();
    const QSize contents = widget() ? widget()->sizeHint() : QSize();
    return contents.expandedTo(QSize(0, 0)) + QSize(frame, frame);
}
