#include "app/window.h"

#include <QApplication>
#include <QScreen>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    window w;
    w.setIconFromMemory();
    // The window opens at the natural size of its contents, as far as the screen allows.
    w.resize(w.sizeHint().boundedTo(w.screen()->availableSize()));
    w.show();
    return app.exec();
}
