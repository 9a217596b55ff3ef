#pragma once

#include <Qt>

class QWidget;

// Places widgets the way the window's layout tables describe them: each child against one side
// of its container, with fill, expand, anchor and outer margins. A container's children all go
// against left/right sides or all against the top.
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
