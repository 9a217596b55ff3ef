#include "devicelist/devicelistview.h"

#include "devicelist/devicemodel.h"
#include "layout/packlayout.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

namespace devicelist {

namespace {

struct Column {
    const char* id;
    int width;
};
// Identified by the record key each column shows (the IP is the sender's, not "LocalIP").
constexpr Column tvDevListcolumns[] = {{"DevID", 120}, {"DevType", 200}, {"DevIP", 120}};

// The headings: a release of the left button is passed on to the view once the header has handled
// it, so that a click that sorts has sorted by then.
class Headings : public QHeaderView {
  public:
    explicit Headings(DeviceListView* view) : QHeaderView(Qt::Horizontal, view), view(view) {
        setSectionsMovable(true); // as a tree view's own headings
    }

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        const bool left = event->button() == Qt::LeftButton;
        QHeaderView::mouseReleaseEvent(event);
        if (left)
            Q_EMIT view->leftButtonReleased();
    }

  private:
    DeviceListView* view;
};

} // namespace

DeviceListView::DeviceListView(QWidget* parent) : QTreeView(parent) {
    setHeader(new Headings(this));
}

void DeviceListView::mouseReleaseEvent(QMouseEvent* event) {
    const bool left = event->button() == Qt::LeftButton;
    QTreeView::mouseReleaseEvent(event);
    if (left)
        Q_EMIT leftButtonReleased();
}

void DeviceListView::keyPressEvent(QKeyEvent* event) {
    const QModelIndexList before =
        selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    QTreeView::keyPressEvent(event);
    if (selectionModel() && selectionModel()->selectedRows() != before)
        Q_EMIT selectionMovedByKey();
}

DeviceListView* buildDeviceList(QWidget* frame, DeviceListModel* model) {
    using pack::Fill;
    using pack::Side;
    auto* view = new DeviceListView(frame);
    view->setObjectName(QStringLiteral("twDevList"));
    view->setModel(model);
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setUniformRowHeights(true); // thousands of rows of one height
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    QHeaderView* header = view->header();
    header->setMinimumSectionSize(0);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignCenter);
    int columnsWidth = 0;
    for (int i = 0; i < int(std::size(tvDevListcolumns)); ++i) {
        header->setSectionResizeMode(i, QHeaderView::Fixed);
        view->setColumnWidth(i, tvDevListcolumns[i].width);
        columnsWidth += tvDevListcolumns[i].width;
    }
    // The list asks for the room its columns need, so that all three show without scrolling.
    view->setMinimumWidth(columnsWidth + 2 * view->frameWidth());
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A click on a heading sorts by its column, a second one reverses; until the first, rows stay
    // in the order of first answers (so no sort indicator, and no sorting by the view itself).
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    QObject::connect(header, &QHeaderView::sortIndicatorChanged, model,
                     [model](int column, Qt::SortOrder order) { model->sort(column, order); });

    auto* bar = new QScrollBar(Qt::Vertical, frame);
    bar->setObjectName(QStringLiteral("vsbDevList"));
    // The list's own bar is hidden; this one mirrors it both ways.
    QScrollBar* inner = view->verticalScrollBar();
    QObject::connect(inner, &QScrollBar::rangeChanged, bar, &QScrollBar::setRange);
    QObject::connect(inner, &QScrollBar::valueChanged, bar, &QScrollBar::setValue);
    QObject::connect(bar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    bar->setRange(inner->minimum(), inner->maximum());

    pack::add(frame, view, {Side::Left, Fill::Both, true, Qt::AlignTop | Qt::AlignLeft, 0, 0});
    // The bar keeps its own width; spare width goes to the list.
    pack::add(frame, bar, {Side::Right, Fill::Y, false, Qt::AlignTop | Qt::AlignRight, 0, 0});
    return view;
}

} // namespace devicelist
