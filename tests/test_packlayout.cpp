// Geometry of the packer: where each child lands for its options, its natural size and the room
// the container has, and the size the container asks for.
#include "layout/packlayout.h"

#include <QtTest>

#include <vector>

using pack::Fill;
using pack::Opts;
using pack::Side;

namespace {

// A child with fixed size hints and a combo box's policy: it may shrink across, so its least
// width must count only where it fills, and it may not grow up and down, so filling that way
// must override the policy.
class Box : public QWidget {
  public:
    Box(QSize hint, QSize least, QWidget* parent) : QWidget(parent), hint(hint), least(least) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return hint; }
    QSize minimumSizeHint() const override { return least; }

  private:
    QSize hint;
    QSize least;
};

// One child of a row. Its least size counts only in a direction in which it fills.
struct Child {
    Opts opts;
    QSize hint;
    QSize least{};
    bool hidden = false;
};

} // namespace

Q_DECLARE_METATYPE(Child)

class TestPackLayout : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // Rectangles are relative to the cavity; hint and minimum are without the margins.
    void placesChildren_data() {
        QTest::addColumn<QList<Child>>("children");
        QTest::addColumn<QSize>("room");
        QTest::addColumn<QList<QRect>>("expected");
        QTest::addColumn<QSize>("hint");
        QTest::addColumn<QSize>("minimum");

        const Qt::Alignment center = Qt::AlignCenter;
        const Qt::Alignment southEast = Qt::AlignBottom | Qt::AlignRight;
        const Qt::Alignment northEast = Qt::AlignTop | Qt::AlignRight;

        // A top child spans what the left and right ones before it left over; the next left
        // child starts below it.
        QTest::newRow("left, right and top sides")
            << QList<Child>{{{Side::Left}, {20, 30}},
                            {{Side::Right}, {25, 15}},
                            {{Side::Top}, {30, 10}},
                            {{Side::Left}, {10, 10}}}
            << QSize(100, 60)
            << QList<QRect>{{0, 0, 20, 30}, {75, 0, 25, 15}, {20, 0, 30, 10}, {20, 10, 10, 10}}
            << QSize(75, 30) << QSize(75, 30);

        // Four 50x40 slots.
        QTest::newRow("fill none, x, y, both")
            << QList<Child>{{{Side::Left, Fill::None, true}, {10, 10}, {4, 3}},
                            {{Side::Left, Fill::X, true}, {10, 10}, {4, 3}},
                            {{Side::Left, Fill::Y, true}, {10, 10}, {4, 3}},
                            {{Side::Left, Fill::Both, true}, {10, 10}, {4, 3}}}
            << QSize(200, 40)
            << QList<QRect>{{0, 0, 10, 10}, {50, 0, 50, 10}, {100, 0, 10, 40}, {150, 0, 50, 40}}
            << QSize(40, 10) << QSize(28, 10);

        // 91 spare pixels: 45 and 46 on top of 20 and 60, not in proportion to them; the last
        // expanding child gets the odd one.
        QTest::newRow("expanding children share equally")
            << QList<Child>{{{Side::Left, Fill::X, true}, {20, 10}, {5, 5}},
                            {{Side::Right, Fill::X, true}, {60, 10}, {5, 5}},
                            {{Side::Left}, {30, 10}}}
            << QSize(201, 10) << QList<QRect>{{0, 0, 65, 10}, {95, 0, 106, 10}, {65, 0, 30, 10}}
            << QSize(110, 10) << QSize(40, 10);

        QTest::newRow("expanding leaves a later top child its width")
            << QList<Child>{{{Side::Left, Fill::X, true}, {20, 10}, {5, 5}},
                            {{Side::Top}, {150, 10}}}
            << QSize(200, 20) << QList<QRect>{{0, 0, 50, 10}, {50, 0, 150, 10}} << QSize(170, 10)
            << QSize(155, 10);

        QTest::newRow("hidden child takes no room and no share")
            << QList<Child>{{{Side::Top, Fill::Y, true}, {10, 10}, {5, 5}},
                            {{Side::Top, Fill::Y, true, Qt::AlignTop | Qt::AlignLeft, 0, 3},
                             {10, 10},
                             {5, 5},
                             true},
                            {{Side::Top, Fill::Y, true}, {10, 30}, {5, 5}}}
            << QSize(10, 100) << QList<QRect>{{0, 0, 10, 40}, {}, {0, 40, 10, 60}} << QSize(10, 40)
            << QSize(10, 10);

        // Five 60x30 slots.
        QTest::newRow("anchors in a larger slot")
            << QList<Child>{{{Side::Left, Fill::None, true, center}, {20, 10}},
                            {{Side::Left, Fill::None, true, southEast}, {20, 10}},
                            {{Side::Left, Fill::None, true, Qt::AlignLeft}, {20, 10}},
                            {{Side::Left, Fill::None, true, Qt::AlignBottom}, {20, 10}},
                            {{Side::Left, Fill::None, true, northEast}, {20, 10}}}
            << QSize(300, 30)
            << QList<QRect>{{20, 10, 20, 10},
                            {100, 20, 20, 10},
                            {120, 10, 20, 10},
                            {200, 20, 20, 10},
                            {280, 0, 20, 10}}
            << QSize(100, 10) << QSize(100, 10);

        QTest::newRow("padding on both sides of a child")
            << QList<Child>{{{Side::Left, Fill::None, false, Qt::AlignTop | Qt::AlignLeft, 3, 2},
                             {20, 10}},
                            {{Side::Top, Fill::X, false, Qt::AlignTop | Qt::AlignLeft, 4, 5},
                             {30, 10},
                             {5, 5}},
                            {{Side::Right, Fill::Y, false, southEast, 1, 1}, {10, 10}, {5, 5}}}
            << QSize(100, 50) << QList<QRect>{{3, 2, 20, 10}, {30, 5, 66, 10}, {89, 21, 10, 28}}
            << QSize(64, 32) << QSize(39, 27);

        // 30 pixels short: the fillers give 20 and 10, in proportion to their slack of 40 and
        // 20; the child between keeps its width.
        QTest::newRow("narrow room squeezes the fillers")
            << QList<Child>{{{Side::Left, Fill::X}, {60, 10}, {20, 10}},
                            {{Side::Left}, {30, 10}},
                            {{Side::Left, Fill::X}, {40, 10}, {20, 10}}}
            << QSize(100, 10) << QList<QRect>{{0, 0, 40, 10}, {40, 0, 30, 10}, {70, 0, 30, 10}}
            << QSize(130, 10) << QSize(70, 10);

        QTest::newRow("short room squeezes the fillers")
            << QList<Child>{{{Side::Top, Fill::Y}, {10, 40}, {10, 10}}, {{Side::Top}, {10, 20}}}
            << QSize(10, 40) << QList<QRect>{{0, 0, 10, 20}, {0, 20, 10, 20}} << QSize(10, 60)
            << QSize(10, 30);

        // Once the fillers are at their least size, what does not fit is cut off the end.
        QTest::newRow("room below the minimum cuts the last child")
            << QList<Child>{{{Side::Left, Fill::X}, {60, 10}, {20, 10}}, {{Side::Left}, {30, 10}}}
            << QSize(40, 10) << QList<QRect>{{0, 0, 20, 10}, {20, 0, 20, 10}} << QSize(90, 10)
            << QSize(50, 10);
    }

    void placesChildren() {
        QFETCH(QList<Child>, children);
        QFETCH(QSize, room);
        QFETCH(QList<QRect>, expected);
        QFETCH(QSize, hint);
        QFETCH(QSize, minimum);

        // Off the origin and inside margins, as the layout of a group box below its title is:
        // every row also checks that both are honoured.
        const QMargins margins(1, 2, 3, 4);
        const QPoint origin(7, 3);
        const QSize marginSize(margins.left() + margins.right(), margins.top() + margins.bottom());

        QWidget container;
        auto* layout = new pack::PackLayout(&container);
        layout->setContentsMargins(margins);
        std::vector<Box*> boxes;
        for (const Child& child : children) {
            auto* box = new Box(child.hint, child.least, &container);
            if (child.hidden)
                box->hide();
            layout->addPacked(box, child.opts);
            boxes.push_back(box);
        }

        QCOMPARE(layout->sizeHint(), hint + marginSize);
        QCOMPARE(layout->minimumSize(), minimum + marginSize);

        layout->setGeometry(QRect(origin, room + marginSize));
        const QPoint cavity = origin + QPoint(margins.left(), margins.top());
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            if (children[qsizetype(i)].hidden)
                continue;
            QCOMPARE(boxes[i]->geometry().translated(-cavity), expected[qsizetype(i)]);
        }
    }

    // The free function gives a bare container one layout and keeps packing into it.
    void addKeepsPackingIntoOneLayout() {
        QWidget container;
        auto* first = new Box({20, 10}, {}, &container);
        auto* second = new Box({30, 10}, {}, &container);
        pack::add(&container, first, {Side::Left});
        pack::add(&container, second, {Side::Left});

        auto* layout = dynamic_cast<pack::PackLayout*>(container.layout());
        QVERIFY(layout != nullptr);
        QCOMPARE(layout->count(), 2);
        layout->setGeometry(QRect(0, 0, 100, 10));
        QCOMPARE(second->geometry(), QRect(20, 0, 30, 10));
    }
};

QTEST_MAIN(TestPackLayout)
#include "test_packlayout.moc"
