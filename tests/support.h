#pragma once

// Small helpers shared by the window tests: stdout capture, message-box recording, widget lookup.

#include "app/messagebox.h"

#include <QFile>
#include <QMessageBox>
#include <QStringList>
#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>
#include <iostream>
#include <unistd.h>

// Redirects standard output into a temporary file while alive, so tests can read the
// diagnostic lines the code printed.
class StdoutCapture {
public:
    StdoutCapture()
    {
        file.open();
        std::cout.flush();
        std::fflush(stdout);
        saved = ::dup(STDOUT_FILENO);
        ::dup2(file.handle(), STDOUT_FILENO);
    }
    ~StdoutCapture()
    {
        std::cout.flush();
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    QString text() const
    {
        std::cout.flush();
        QFile in(file.fileName());
        in.open(QIODevice::ReadOnly);
        return QString::fromUtf8(in.readAll());
    }
    QStringList lines() const
    {
        QStringList all = text().split(QLatin1Char('\n'));
        if (!all.isEmpty() && all.last().isEmpty())
            all.removeLast();
        return all;
    }

private:
    QTemporaryFile file;
    int saved = -1;
};

// Records every message box instead of running it.
class BoxRecorder {
public:
    struct Box {
        QString title;
        QString text;
        bool modal;
    };
    BoxRecorder()
    {
        previous = messagebox::setHook([this](QMessageBox& box) {
            boxes.push_back({box.windowTitle(), box.text(), box.isModal() || box.windowModality() != Qt::NonModal});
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
#define FIND_CHILD(var, Type, parent, name)                                                       \
    auto* var = (parent).findChild<Type*>(QStringLiteral(name));                                  \
    QVERIFY2(var != nullptr, "missing widget: " name)
