#include "app/fonts.h"
#include "app/translations.h"
#include "app/window.h"
#include "protocol/diag.h"
#include "protocol/escape.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCommandLineParser>

#include <cstring>
#include <iostream>

namespace {

// Without a platform chosen, Qt connects to a window system and aborts when there is none.
bool windowSystemReachable(int argc, char* argv[]) {
#ifdef Q_OS_WIN
    // The desktop is always there.
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return true;
#endif
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
        !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationName(QStringLiteral("serial-net-config"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SNC_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "网络转串口设备配置工具: finds serial-to-network converters on the local network by UDP "
        "broadcast and configures them."));
    // Qt's own options (-platform, -style, ...) are words after a single dash.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Not addHelpOption(): its --help-all lists Qt's options, which needs the window system.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();
    {
        // Help and version need no window system: answer them before one is opened.
        const QCoreApplication probe(argc, argv);
        parser.parse(QCoreApplication::arguments());
        if (parser.isSet(help)) {
            std::cout << parser.helpText().toStdString() << std::flush;
            return 0;
        }
        if (parser.isSet(version)) {
            std::cout << "serial-net-config " SNC_VERSION << std::endl;
            return 0;
        }
    }
    if (!windowSystemReachable(argc, argv)) {
        std::cerr << "serial-net-config: no display found (set DISPLAY or WAYLAND_DISPLAY)"
                  << std::endl;
        return 1;
    }

    useFreeTypeUnderWine();
    QApplication app(argc, argv);
    // Diagnostic lines are written once per turn of the event loop, not once per line.
    diag::setBuffered(true);
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     [] { diag::flush(); });
    QGuiApplication::setDesktopFileName(QStringLiteral(SNC_APP_ID));
    // The window system has taken its options out of the arguments; anything left is a mistake.
    if (!parser.parse(QCoreApplication::arguments()) || !parser.positionalArguments().isEmpty()) {
        const QString problem =
            parser.errorText().isEmpty()
                ? QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments()[0])
                : parser.errorText();
        // The arguments may hold control characters that would steer the terminal.
        std::cerr << "serial-net-config: " << protocol::escapeControls(problem.toStdString())
                  << std::endl;
        return 2;
    }

    installQtTranslations(app);
    useChineseFont(app);
    MainWindow w;
    w.setIconFromMemory();
    w.resize(w.openingSize());
    w.show();
    const int status = app.exec();
    diag::flush();
    return status;
}
