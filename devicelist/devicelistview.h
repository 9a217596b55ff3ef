#pragma once

#include <QTreeView>

class QScrollBar;

namespace devicelist {

class DeviceListModel;

// The device list's view: three centred fixed-width columns, headings only, extended selection.
// It reports a release of the left mouse button in the rows area after the view has handled it:
// a click on a row that was already selected narrows the selection only on release, and whoever
// reads the selection must see it narrowed.
class DeviceListView : public QTreeView {
    Q_OBJECT
  public:
    explicit DeviceListView(QWidget* parent = nullptr);

  Q_SIGNALS:
    void leftButtonReleased();
    // A key press changed the selection (the form is filled by clicks only).
    void selectionMovedByKey();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// Builds the list `twDevList` over `model` and its scroll bar `vsbDevList` into `frame`, the
// bar tied to the list both ways. A left-button release on the rows or the headings emits the
// view's leftButtonReleased; on a heading it comes after the click has sorted the list by that
// column (a second click on the same heading reverses the order).
DeviceListView* buildDeviceList(QWidget* frame, DeviceListModel* model);

} // namespace devicelist
