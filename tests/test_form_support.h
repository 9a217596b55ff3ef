#pragma once

// Helpers of the form tests: a fresh window with recorded message boxes, field lookup, and
// user-like picks from drop-down lists.

#include "app/window.h"
#include "form/fields.h"
#include "support.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QtTest>

#include <iostream>
#include <memory>
#include <sstream>

// One window per test. The recorder is installed first because construction may already show
// the adapter box; what construction showed is forgotten.
struct FormFixture {
    BoxRecorder boxes;
    MainWindow w;
    FormFixture() { boxes.boxes.clear(); }

    QWidget* widget(const char* name) const {
        return w.findChild<QWidget*>(QString::fromLatin1(name));
    }
    QString text(const char* name) const {
        auto* var = w.findChild<form::TextVar*>(QString::fromLatin1(name) + QStringLiteral("Var"));
        return var ? var->get() : QStringLiteral("<no holder>");
    }
};

// Shows the window and waits until it can take keyboard focus.
#define SHOW_FORM(fixture)                                                                         \
    (fixture).w.show();                                                                            \
    QVERIFY(QTest::qWaitForWindowActive(&(fixture).w))

// The enabled states of the named fields as a string of 'E' and 'D'.
inline QString states(const FormFixture& f, const QStringList& names) {
    QString out;
    for (const QString& name : names) {
        QWidget* w = f.w.findChild<QWidget*>(name);
        out += !w ? QLatin1Char('?') : w->isEnabled() ? QLatin1Char('E') : QLatin1Char('D');
    }
    return out;
}
