#pragma once

// Small helpers shared by the window tests: diagnostic-line capture, message-box recording, widget
// lookup.

#include "devicelist/devicelist.h"
#include "discovery/adapterselector.h"
#include "discovery/netcards.h"
#include "form/form.h"
#include "protocol/diag.h"
#include "widgets/messagebox.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTreeView>
#include <QtTest>

#include <memory>
#include <mutex>

// Collects the diagnostic lines printed while alive (they do not reach standard output then,
// so the test log stays readable).
class DiagCapture {
  public:
    DiagCapture() {
        previous = diag::setSink([this](std::string_view line) {
            const std::lock_guard lock(mutex);
            collected << QString::fromUtf8(line.data(), qsizetype(line.size()));
        });
    }
    ~DiagCapture() { diag::setSink(std::move(previous)); }
    DiagCapture(const DiagCapture&) = delete;
    DiagCapture& operator=(const DiagCapture&) = delete;

    QStringList lines() const {
        const std::lock_guard lock(mutex);
        return collected;
    }
    QString text() const { return lines().join(QLatin1Char('\n')); }

  private:
    mutable std::mutex mutex;
    QStringList collected;
    diag::Sink previous;
};

// Destroys a window and, when it had an endpoint, waits for the receiver's last line, "close".
// The endpoint's close() waits for its receiver only briefly; a line printed after that would
// otherwise land in the next test's capture.
template <typename Window> void closeWindow(std::unique_ptr<Window>& w) {
    DiagCapture out;
    const bool bound = w && w->endpoint();
    w.reset();
    if (bound)
        QTRY_VERIFY(out.lines().contains(QStringLiteral("close")));
}

// Records every message box instead of running it.
class BoxRecorder {
  public:
    struct Box {
        QString title;
        QString text;
        bool modal;
    };
    BoxRecorder() {
        previous = messagebox::setHook([this](QMessageBox& box) {
            boxes.push_back({box.windowTitle(), box.text(),
                             box.isModal() || box.windowModality() != Qt::NonModal});
        });
    }
    ~BoxRecorder() { messagebox::setHook(std::move(previous)); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    QList<Box> boxes;

  private:
    messagebox::Hook previous;
};

// Looks a widget up by objectName and fails the test with its name when it is missing.
#define FIND_CHILD(var, Type, parent, name)                                                        \
    auto* var = (parent).findChild<Type*>(QStringLiteral(name));                                   \
    QVERIFY2(var != nullptr, "missing widget: " name)

// Makes the window see a host whose only IPv4 adapter has the address `ip`.
inline void useOnlyAdapter(const QString& ip) {
    discovery::interfaceSource() = [address = ip.toStdString()] {
        return std::vector<discovery::NetInterface>{
            {"lo", {{discovery::InterfaceAddress::Family::IPv4, address}}}};
    };
}

// Clicks the push button with objectName `name` as a user does; fails the test when it is missing.
inline void press(const QWidget& window, const char* name) {
    auto* button = window.findChild<QPushButton*>(QString::fromLatin1(name));
    QVERIFY2(button, name);
    QTest::mouseClick(button, Qt::LeftButton);
}

// Rows of a list view: count, texts and selection.
inline int rowCount(const QTreeView* list) {
    return list->model()->rowCount();
}
inline QString cellText(const QTreeView* list, int row, int column) {
    return list->model()->index(row, column).data().toString();
}
inline bool isSelected(const QTreeView* list, int row) {
    return list->selectionModel()->isRowSelected(row, {});
}
inline void setSelected(QTreeView* list, int row, bool selected) {
    list->selectionModel()->select(
        list->model()->index(row, 0),
        (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
            QItemSelectionModel::Rows);
}
inline int selectedCount(const QTreeView* list) {
    return int(list->selectionModel()->selectedRows().size());
}

// Clicks row `row` of a list as a user does (press and release on it), with `modifiers` held.
inline void clickRow(QTreeView* list, int row, Qt::KeyboardModifiers modifiers = {}) {
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, rect.center());
}

// Picks entry `index` of a drop-down list the way a user does: the list is opened from the
// keyboard (F4; the release of a click on an entry right after a click opened the list counts as
// part of a double click and is ignored), the mouse moves onto the entry and clicks it.
inline void pickEntry(QComboBox* box, int index) {
    QTest::keyClick(box, Qt::Key_F4);
    QAbstractItemView* view = box->view();
    QTRY_VERIFY2(view->isVisible(), "the list did not open");
    const QModelIndex item = view->model()->index(index, 0);
    view->scrollTo(item);
    // The test screen is small: a list near its edge opens narrower than its entries.
    const QPoint at = view->visualRect(item).intersected(view->viewport()->rect()).center();
    QTest::mouseMove(view->viewport(), at);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTRY_VERIFY2(!view->isVisible(), "the list did not close");
}
