#include "layout/packlayout.h"

#include <QFontMetrics>
#include <QWidget>
#include <QWidgetItem>

#include <algorithm>

namespace pack {
namespace {

bool horizontalSide(Side side) {
    return side != Side::Top;
}

} // namespace

PackLayout::PackLayout(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

PackLayout::~PackLayout() {
    for (Entry& e : entries)
        delete e.item;
}

void PackLayout::addPacked(QWidget* child, const Opts& opts) {
    // A child that fills a direction must be allowed to grow there.
    QSizePolicy policy = child->sizePolicy();
    if (opts.fill == Fill::X || opts.fill == Fill::Both)
        policy.setHorizontalPolicy(QSizePolicy::Expanding);
    if (opts.fill == Fill::Y || opts.fill == Fill::Both)
        policy.setVerticalPolicy(QSizePolicy::Expanding);
    child->setSizePolicy(policy);

    addChildWidget(child);
    // The V2 item caches the child's size hints until the child's geometry changes.
    entries.push_back({new QWidgetItemV2(child), opts});
    invalidate();
}

void PackLayout::addItem(QLayoutItem* item) {
    entries.push_back({item, Opts{}});
    invalidate();
}

int PackLayout::count() const {
    return int(entries.size());
}

QLayoutItem* PackLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? entries[std::size_t(index)].item : nullptr;
}

QLayoutItem* PackLayout::takeAt(int index) {
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem* item = entries[std::size_t(index)].item;
    entries.erase(entries.begin() + index);
    invalidate();
    return item;
}

// Size hints are asked for again and again while a window lays itself out, and each asks the
// whole subtree: keep them until something below changes.
QSize PackLayout::sizeHint() const {
    if (!cachedHint)
        cachedHint = withMargins(total(requests(false)));
    return *cachedHint;
}

QSize PackLayout::minimumSize() const {
    if (!cachedMinimum)
        cachedMinimum = withMargins(total(requests(true)));
    return *cachedMinimum;
}

void PackLayout::invalidate() {
    cachedHint.reset();
    cachedMinimum.reset();
    QLayout::invalidate();
}

Qt::Orientations PackLayout::expandingDirections() const {
    Qt::Orientations out;
    for (const Entry& e : entries)
        if (e.opts.expand)
            out |= horizontalSide(e.opts.side) ? Qt::Horizontal : Qt::Vertical;
    return out;
}

void PackLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect cavityRect = rect.marginsRemoved(contentsMargins());
    std::vector<QSize> req = requests(false);
    shrinkTo(req, cavityRect.size());
    arrange(req, cavityRect);
}

QSize PackLayout::withMargins(QSize s) const {
    const QMargins m = contentsMargins();
    return s + QSize(m.left() + m.right(), m.top() + m.bottom());
}

// Natural (or least) sizes of the children; hidden children take no room. A child keeps its
// natural size in every direction in which it does not fill, so only filling children can be
// squeezed.
std::vector<QSize> PackLayout::requests(bool least) const {
    std::vector<QSize> out;
    out.reserve(entries.size());
    for (const Entry& e : entries) {
        if (e.item->isEmpty()) {
            out.emplace_back(0, 0);
            continue;
        }
        QSize s = e.item->sizeHint();
        if (least) {
            const QSize m = e.item->minimumSize();
            if (e.opts.fill == Fill::X || e.opts.fill == Fill::Both)
                s.setWidth(m.width());
            if (e.opts.fill == Fill::Y || e.opts.fill == Fill::Both)
                s.setHeight(m.height());
        }
        out.push_back(s);
    }
    return out;
}

// Size the container asks for so that every child gets its request and margins.
QSize PackLayout::total(const std::vector<QSize>& req) const {
    int width = 0, height = 0, maxWidth = 0, maxHeight = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].item->isEmpty())
            continue;
        const Opts& o = entries[i].opts;
        if (horizontalSide(o.side)) {
            maxHeight = std::max(maxHeight, req[i].height() + 2 * o.pady + height);
            width += req[i].width() + 2 * o.padx;
        } else {
            maxWidth = std::max(maxWidth, req[i].width() + 2 * o.padx + width);
            height += req[i].height() + 2 * o.pady;
        }
    }
    return {std::max(maxWidth, width), std::max(maxHeight, height)};
}

// Below the natural size, children packed along an axis give up room in proportion to how
// far they can shrink, so the container degrades gracefully instead of cutting the last.
// Children that fill along the axis give first: their size is meant to vary.
void PackLayout::shrinkTo(std::vector<QSize>& req, QSize space) const {
    const std::vector<QSize> least = requests(true);
    for (const bool horizontal : {true, false}) {
        for (const bool fillers : {true, false}) {
            auto takesPart = [&](const Opts& o) {
                const bool fills =
                    o.fill == Fill::Both || o.fill == (horizontal ? Fill::X : Fill::Y);
                return horizontalSide(o.side) == horizontal && fills == fillers;
            };
            auto slackOf = [&](std::size_t i) {
                return horizontal ? req[i].width() - least[i].width()
                                  : req[i].height() - least[i].height();
            };
            const QSize natural = total(req);
            int deficit =
                horizontal ? natural.width() - space.width() : natural.height() - space.height();
            if (deficit <= 0)
                break;
            long long slack = 0;
            for (std::size_t i = 0; i < entries.size(); ++i)
                if (takesPart(entries[i].opts))
                    slack += std::max(0, slackOf(i));
            if (slack <= 0)
                continue;
            deficit = int(std::min<long long>(deficit, slack));
            long long given = 0, slackSoFar = 0;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (!takesPart(entries[i].opts))
                    continue;
                slackSoFar += std::max(0, slackOf(i));
                const long long upTo = deficit * slackSoFar / slack;
                const int cut = int(upTo - given);
                given = upTo;
                if (horizontal)
                    req[i].rwidth() -= cut;
                else
                    req[i].rheight() -= cut;
            }
        }
    }
}

// Spare room along the packing axis for the child at `from`: the room left after the natural
// sizes of it and every later child, shared among the expanding ones.
int PackLayout::expansion(std::size_t from, int cavity, bool horizontal,
                          const std::vector<QSize>& req) const {
    int minExpand = cavity, numExpand = 0;
    for (std::size_t i = from; i < entries.size(); ++i) {
        if (entries[i].item->isEmpty())
            continue;
        const Opts& o = entries[i].opts;
        const int child = horizontal ? req[i].width() + 2 * o.padx : req[i].height() + 2 * o.pady;
        if (horizontalSide(o.side) != horizontal) {
            if (numExpand)
                minExpand = std::min(minExpand, (cavity - child) / numExpand);
        } else {
            cavity -= child;
            if (o.expand)
                ++numExpand;
        }
    }
    if (numExpand)
        minExpand = std::min(minExpand, cavity / numExpand);
    return std::max(0, minExpand);
}

void PackLayout::arrange(const std::vector<QSize>& req, const QRect& rect) const {
    int cx = rect.x(), cy = rect.y(), cw = rect.width(), ch = rect.height();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        QLayoutItem* item = entries[i].item;
        if (item->isEmpty())
            continue;
        const Opts& o = entries[i].opts;
        int fx, fy, fw, fh;
        if (!horizontalSide(o.side)) {
            fw = cw;
            fh = req[i].height() + 2 * o.pady;
            if (o.expand)
                fh += expansion(i, ch, false, req);
            fh = std::min(fh, ch);
            ch -= fh;
            fx = cx;
            fy = cy;
            cy += fh;
        } else {
            fh = ch;
            fw = req[i].width() + 2 * o.padx;
            if (o.expand)
                fw += expansion(i, cw, true, req);
            fw = std::min(fw, cw);
            cw -= fw;
            fy = cy;
            if (o.side == Side::Left) {
                fx = cx;
                cx += fw;
            } else {
                fx = cx + cw;
            }
        }

        const bool fillX = o.fill == Fill::X || o.fill == Fill::Both;
        const bool fillY = o.fill == Fill::Y || o.fill == Fill::Both;
        const QSize most = item->maximumSize();
        int w = req[i].width();
        if (fillX || w > fw - 2 * o.padx)
            w = fw - 2 * o.padx;
        int h = req[i].height();
        if (fillY || h > fh - 2 * o.pady)
            h = fh - 2 * o.pady;
        w = std::max(0, std::min(w, most.width()));
        h = std::max(0, std::min(h, most.height()));

        int x = fx + (fw - w) / 2;
        if (o.anchor & Qt::AlignLeft)
            x = fx + o.padx;
        else if (o.anchor & Qt::AlignRight)
            x = fx + fw - o.padx - w;
        int y = fy + (fh - h) / 2;
        if (o.anchor & Qt::AlignTop)
            y = fy + o.pady;
        else if (o.anchor & Qt::AlignBottom)
            y = fy + fh - o.pady - h;
        item->setGeometry(QRect(x, y, w, h));
    }
}

void add(QWidget* container, QWidget* child, const Opts& opts) {
    auto* layout = dynamic_cast<PackLayout*>(container->layout());
    if (!layout)
        layout = new PackLayout(container);
    layout->addPacked(child, opts);
}

int chars(const QWidget* widget, int n) {
    return QFontMetrics(widget->font()).averageCharWidth() * n;
}

} // namespace pack
