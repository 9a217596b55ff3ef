#pragma once

#include <Qt>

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

void add(QWidget* container, QWidget* child, const Opts& opts);

// Width of n average characters of the widget's font.
int chars(const QWidget* widget, int n);

} // namespace pack
