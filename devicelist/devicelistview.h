#pragma once

#include <QTreeWidget>

// The device list's view. It reports a release of the left mouse button in the rows area after
// the view has handled it: a click on a row that was already selected narrows the selection only
// on release, and whoever reads the selection must see it narrowed.
class DeviceListView : public QTreeWidget {
    Q_OBJECT
  public:
    using QTreeWidget::QTreeWidget;

  Q_SIGNALS:
    void leftButtonReleased();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
