#include "widgets/contentscrollarea.h"

ContentScrollArea::ContentScrollArea(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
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
