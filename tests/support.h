#pragma once

// Small helpers shared by the window tests: diagnostic-line capture, message-box recording, widget
// lookup.

#include "app/messagebox.h"
#include "discovery/netcards.h"
#include "protocol/diag.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>
#include <QtTest>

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

// Clicks row `row` of a list as a user does (press and release on it), with `modifiers` held.
inline void clickRow(QTreeWidget* list, int row, Qt::KeyboardModifiers modifiers = {}) {
    const QRect rect = list->visualItemRect(list->topLevelItem(row));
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
