// serial-net-cli: the window's device work from a shell. See cli/commands.cpp for the commands.
#include "cli/commands.h"
#include "cli/platform.h"
#include "cli/terminal.h"
#include "protocol/escape.h"

#include <QCoreApplication>

#include <iostream>

namespace {
bool verbose = false;

// Qt's own warnings (a missing runtime directory and the like) are diagnostics too.
void qtMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (verbose)
        std::cerr << protocol::escapeControls(text.toStdString()) << std::endl;
}
} // namespace

int main(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i)
        verbose = verbose || std::string_view(argv[i]) == "--verbose";
    cli::platform::prepareConsole();
    qInstallMessageHandler(qtMessage);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("serial-net-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SNC_VERSION));
    // Whatever is printed, control characters arrive escaped.
    cli::EscapingBuffer outBuffer(std::cout.rdbuf());
    cli::EscapingBuffer errBuffer(std::cerr.rdbuf());
    std::ostream out(&outBuffer);
    std::ostream err(&errBuffer);
    err.setf(std::ios::unitbuf);
    return cli::run(QCoreApplication::arguments(),
                    {out, err, std::cin, cli::platform::inputIsTerminal()});
}
