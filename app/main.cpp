#include "app/window.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    window w;
    w.setIconFromMemory();
    w.show();
    return app.exec();
}
