#pragma once

#include <QLayout>
#include <Qt>

#include <optional>
#include <vector>

class QWidget;

// Places widgets the way the window's layout tables describe them: each child, in creation order,
// against one side of the room still free in its container, with fill, expand, anchor and outer
// margins. Expanding children share the spare room equally on top of their natural sizes.
namespace pack {

enum class Side { Left, Right, Top };
enum class Fill { None, X, Y, Both };

struct Opts {
    Side side = Side::Top;
    Fill fill = Fill::None;
    bool expand = false;
    Qt::Alignment anchor = Qt::AlignTop | Qt::AlignLeft;
    int padx = 0;
    int pady = 0;
};

// A layout that packs like a classic packer: children in creation order, each against one side
// of the cavity still free. Expanding children get equal shares of the spare room on top of
// their natural size (box layouts would instead make their total sizes proportional); fill
// stretches a child over its slot, anchor places it in a larger slot. It starts without margins
// and has no spacing: padx and pady say how much room a child keeps around it.
class PackLayout : public QLayout {
  public:
    explicit PackLayout(QWidget* parent = nullptr);
    ~PackLayout() override;

    // Packs child after the children already there. A child that fills a direction is made free
    // to grow in it, whatever its own size policy says.
    void addPacked(QWidget* child, const Opts& opts);

    // Items added the generic way (QLayout::addWidget) are packed with the default options.
    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void invalidate() override;
    Qt::Orientations expandingDirections() const override;
    void setGeometry(const QRect& rect) override;

  private:
    struct Entry {
        QLayoutItem* item;
        Opts opts;
    };

    QSize withMargins(QSize s) const;
    std::vector<QSize> requests(bool least) const;
    QSize total(const std::vector<QSize>& req) const;
    void shrinkTo(std::vector<QSize>& req, QSize space) const;
    int expansion(std::size_t from, int cavity, bool horizontal,
                  const std::vector<QSize>& req) const;
    void arrange(const std::vector<QSize>& req, const QRect& rect) const;

    std::vector<Entry> entries;
    mutable std::optional<QSize> cachedHint;
    mutable std::optional<QSize> cachedMinimum;
};

// Packs child into container, giving the container a PackLayout on first use.
void add(QWidget* container, QWidget* child, const Opts& opts);

// Width of n average characters of the widget's font.
int chars(const QWidget* widget, int n);

} // namespace pack
