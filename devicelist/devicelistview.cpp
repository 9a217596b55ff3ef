#include "devicelist/devicelistview.h"

#include <QMouseEvent>

void DeviceListView::mouseReleaseEvent(QMouseEvent* event) {
    const bool left = event->button() == Qt::LeftButton;
    QTreeWidget::mouseReleaseEvent(event);
    if (left)
        Q_EMIT leftButtonReleased();
}
