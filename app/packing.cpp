#include "app/packing.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QWidget>

namespace pack {
namespace {

// Children packed against the right side fill from the right edge inwards, so each one goes
// in front of the right-packed children before it, after all left-packed ones.
constexpr const char* leftCountProperty = "_packLeftCount";

QBoxLayout* layoutFor(QWidget* container, Side side)
{
    if (auto* existing = qobject_cast<QBoxLayout*>(container->layout()))
        return existing;
    auto* layout = new QBoxLayout(side == Side::Top ? QBoxLayout::TopToBottom
                                                    : QBoxLayout::LeftToRight,
                                  container);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    // The free space left over between the children packed from either end; it takes the spare
    // room when no child expands.
    layout->addStretch(0);
    return layout;
}

} // namespace

void add(QWidget* container, QWidget* child, const Opts& opts)
{
    QBoxLayout* layout = layoutFor(container, opts.side);
    const bool horizontal = layout->direction() == QBoxLayout::LeftToRight;
    const int along = horizontal ? opts.padx : opts.pady;
    const int across = horizontal ? opts.pady : opts.padx;

    // Fill along the packing direction needs the slot to grow; across it, a child that does not
    // fill keeps its natural size and sits where its anchor says.
    const bool fillAlong = horizontal ? (opts.fill == Fill::X || opts.fill == Fill::Both)
                                      : (opts.fill == Fill::Y || opts.fill == Fill::Both);
    const bool fillAcross = horizontal ? (opts.fill == Fill::Y || opts.fill == Fill::Both)
                                       : (opts.fill == Fill::X || opts.fill == Fill::Both);
    Qt::Alignment align;
    if (!fillAlong)
        align |= opts.anchor & (horizontal ? Qt::AlignHorizontal_Mask : Qt::AlignVertical_Mask);
    if (!fillAcross)
        align |= opts.anchor & (horizontal ? Qt::AlignVertical_Mask : Qt::AlignHorizontal_Mask);
    if (!fillAlong && !(align & (horizontal ? Qt::AlignHorizontal_Mask : Qt::AlignVertical_Mask)))
        align |= horizontal ? Qt::AlignHCenter : Qt::AlignVCenter;

    QSizePolicy policy = child->sizePolicy();
    if (horizontal) {
        policy.setHorizontalPolicy(fillAlong && opts.expand ? QSizePolicy::Expanding
                                                             : policy.horizontalPolicy());
        if (fillAcross)
            policy.setVerticalPolicy(QSizePolicy::Expanding);
    } else {
        policy.setVerticalPolicy(fillAlong && opts.expand ? QSizePolicy::Expanding
                                                           : policy.verticalPolicy());
        if (fillAcross)
            policy.setHorizontalPolicy(QSizePolicy::Expanding);
    }
    child->setSizePolicy(policy);

    // Margins across the packing direction become the container's own margins.
    QMargins m = layout->contentsMargins();
    if (horizontal) {
        m.setTop(std::max(m.top(), across));
        m.setBottom(std::max(m.bottom(), across));
    } else {
        m.setLeft(std::max(m.left(), across));
        m.setRight(std::max(m.right(), across));
    }
    layout->setContentsMargins(m);

    const int leftCount = container->property(leftCountProperty).toInt();
    const int index = opts.side == Side::Right ? leftCount + 1 : leftCount;
    auto* box = new QBoxLayout(layout->direction());
    box->setSpacing(0);
    box->setContentsMargins(0, 0, 0, 0);
    box->addSpacing(along);
    box->addWidget(child, 1, align);
    box->addSpacing(along);
    layout->insertLayout(index, box, opts.expand ? 1 : 0);
    if (opts.side != Side::Right)
        container->setProperty(leftCountProperty, leftCount + 1);
}

int chars(const QWidget* widget, int n) { return QFontMetrics(widget->font()).averageCharWidth() * n; }

} // namespace pack
