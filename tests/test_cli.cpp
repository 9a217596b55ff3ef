// The command lines of the three programs: version, help, the missing display and wrong arguments.
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

// Each test starts a built program as a child process, with its path taken from a build macro, and
// checks the program's exit status and what it wrote to standard output and standard error.
class TestCli : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // One row per invocation. Both output columns are regular expressions that must match the
    // whole stream, so an empty pattern means the stream must stay empty.
    void commandLine_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM, empty for none (no display)
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output"); // whole standard output, as a pattern
        QTest::addColumn<QString>("errors"); // whole standard error, as a pattern

        const QString tool = QStringLiteral(SNC_TOOL_BINARY);
        const QString device = QStringLiteral(SNC_DEVICE_BINARY);
        // The dots are escaped so that the version matches literally; for example, 1.2.3 becomes
        // 1\.2\.3, which no longer matches 1x2y3.
        const QString version = QStringLiteral(SNC_VERSION).replace(QLatin1Char('.'), "\\.");
        const QString noDisplay =
            "serial-net-config: no display found \\(set DISPLAY or WAYLAND_DISPLAY\\)\n";
        // \S* accepts any directory in front of the program name, and (\.exe)? accepts the Windows
        // suffix. The (.*\n)* groups allow any lines in between, but --help must come before
        // --version and the text must end with a newline.
        const QString usage = "Usage: \\S*serial-net-config(\\.exe)? \\[options\\]\n(.*\n)*"
                              ".*--help.*\n(.*\n)*.*--version.*\n(.*\n)*";

        QTest::newRow("tool --version") << tool << QStringList{"--version"} << QString() << 0
                                        << "serial-net-config " + version + "\n"
                                        << "";
        QTest::newRow("tool -v") << tool << QStringList{"-v"} << QString() << 0
                                 << "serial-net-config " + version + "\n"
                                 << "";
        QTest::newRow("tool --help")
            << tool << QStringList{"--help"} << QString() << 0 << usage << "";
        // With a usable platform a window would open and the process would not end.
        QTest::newRow("tool --help, offscreen")
            << tool << QStringList{"--help"} << "offscreen" << 0 << usage << "";
        // -reverse is an option that Qt itself handles. This row checks that -h placed after it is
        // still recognised as help.
        QTest::newRow("tool -h after Qt's own option")
            << tool << QStringList{"-reverse", "-h"} << QString() << 0 << usage << "";
#ifndef Q_OS_WIN // where the desktop is always there
        // Errors of the command line go to standard error only.
        QTest::newRow("tool without display")
            << tool << QStringList() << QString() << 1 << "" << noDisplay;
        // The expected result is the display message with status 1, not a usage error. This means
        // the display check comes before the option check when no platform is given.
        QTest::newRow("tool, wrong option, no display")
            << tool << QStringList{"--bogus"} << QString() << 1 << "" << noDisplay;
#endif
        // -platform chooses the window system itself; Qt takes it out of the arguments. Once the
        // window system is up, Qt may warn for itself first (no XDG_RUNTIME_DIR as root).
        const QString qtLines = "(QStandardPaths: .*\n)*";
        // With a platform chosen, startup gets past the display check, so the unknown option is
        // reported with status 2.
        QTest::newRow("tool -platform, wrong option")
            << tool << QStringList{"-platform", "offscreen", "--bogus"} << QString() << 2 << ""
            << qtLines + "serial-net-config: Unknown option 'bogus'\\.\n";
        // The stray argument is set through QT_QPA_PLATFORM instead of -platform. The expected
        // result is the same status 2 as for an unknown option.
        QTest::newRow("tool, stray argument")
            << tool << QStringList{"192.0.2.1"} << "offscreen" << 2 << ""
            << qtLines + "serial-net-config: Unexpected argument '192\\.0\\.2\\.1'\\.\n";
        // A link or a script may pass text that was never typed: it must not steer the terminal.
        QTest::newRow("tool, stray argument with control characters")
            << tool << QStringList{"\x1b]0;x\x07\nforged"} << "offscreen" << 2 << ""
            << qtLines + "serial-net-config: Unexpected argument "
                         "'\\\\u001b\\]0;x\\\\u0007\\\\nforged'\\.\n";

        // The companion needs no window system: it builds no widget, whatever platform is named.
        const QString companion = QStringLiteral(SNC_COMPANION_BINARY);
        // With no display and no platform the companion must still succeed. Any standard output is
        // accepted, including none, but standard error must be empty.
        QTest::newRow("companion adapters, no display")
            << companion << QStringList{"adapters"} << QString() << 0 << "(.*\n)*"
            << "";
        // DISPLAY has been removed, so the companion would fail if it tried to connect to the xcb
        // window system named here.
        QTest::newRow("companion adapters, no display, window system named")
            << companion << QStringList{"adapters"} << "xcb" << 0 << "(.*\n)*"
            << "";
        QTest::newRow("companion --version") << companion << QStringList{"--version"} << QString()
                                             << 0 << "serial-net-cli " + version + "\n"
                                             << "";
        // The anchored pattern also pins the last sentence of the help text, including its line
        // break.
        QTest::newRow("companion --help")
            << companion << QStringList{"--help"} << QString() << 0
            << "Usage: serial-net-cli \\[--verbose\\] COMMAND (.*\n)*Exit status: 0 done, 1 "
               "refused or failed, 2 usage error, 3 a device did not answer, or\nanswers were "
               "still dropped in the last query round of a scan\\.\n"
            << "";
        QTest::newRow("companion set --help")
            << companion << QStringList{"set", "--help"} << QString() << 0
            << "Usage: serial-net-cli set \\[options\\] ID KEY=VALUE\\.\\.\\.\n(.*\n)*"
               ".*--dry-run.*\n(.*\n)*"
            << "";
        // Usage errors go to standard error: the message, a blank line, then the usage text.
        // Standard output must be empty.
        QTest::newRow("companion, no command")
            << companion << QStringList() << QString() << 2 << ""
            << "serial-net-cli: no command given\n\nUsage: serial-net-cli (.*\n)*";
        // upgrade with two operands is one of the row's wrong argument counts. Only the start of
        // the usage text is pinned.
        QTest::newRow("companion, wrong arguments")
            << companion << QStringList{"upgrade", "X", "3"} << QString() << 2 << ""
            << "serial-net-cli upgrade: wrong number of arguments\n\n"
               "Usage: serial-net-cli upgrade (.*\n)*";

        QTest::newRow("device --version") << device << QStringList{"--version"} << QString() << 0
                                          << "serial-net-device " + version + "\n"
                                          << "";
        QTest::newRow("device --help")
            << device << QStringList{"--help"} << QString() << 0
            << "usage: serial-net-device (.*\n)*  --version +show the version\n"
            << "";
        // The device program's usage text starts with a lowercase usage:, unlike the other two
        // programs.
        QTest::newRow("device, wrong option")
            << device << QStringList{"--bogus"} << QString() << 2 << ""
            << "serial-net-device: unknown option: --bogus\n\nusage: serial-net-device (.*\n)*";
    }

    // Runs one row of commandLine_data and checks the output and exit code against it.
    void commandLine() {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, platform);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QFETCH(QString, errors);

        // The display variables are removed so that the result does not depend on the desktop of
        // the machine running the tests. A platform is set only when the row names one.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        if (!platform.isEmpty())
            environment.insert("QT_QPA_PLATFORM", platform);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        // A program that opened a window would never end, so it fails here after 20 seconds.
        QVERIFY2(process.waitForFinished(20000), "the program did not end");
        QString out = QString::fromUtf8(process.readAllStandardOutput());
        QString err = QString::fromUtf8(process.readAllStandardError());
#ifdef Q_OS_WIN
        // On Windows, text-mode output turns each \n into \r\n. Converting back lets the same
        // patterns match on every system.
        out.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); // text mode
        err.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
        // anchoredPattern forces a match of the whole output. The actual text is passed as the
        // failure message so it appears in the log.
        QVERIFY2(
            QRegularExpression(QRegularExpression::anchoredPattern(output)).match(out).hasMatch(),
            qPrintable(out));
        QVERIFY2(
            QRegularExpression(QRegularExpression::anchoredPattern(errors)).match(err).hasMatch(),
            qPrintable(err));
        // NormalExit rules out a crash, which would otherwise leave an exit code that means
        // nothing.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
    }

    // What serial-net-cli refuses before it binds a socket: wrong arguments (status 2) and files
    // it must not read (status 1), a FIFO (a named pipe on Windows) without waiting for a writer.
    // {dir} is a directory of fixtures, {fifo} the FIFO; no device is needed.
    void companionRefusesBeforeSending_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");

        // The {dir} and {fifo} placeholders stay in the rows. They are filled in at run time,
        // because the temporary directory and the FIFO exist only inside the test function.
        const auto row = [](const char* name, QStringList args, int status, QString error) {
            QTest::newRow(name) << args << status << error;
        };
        row("empty ID", {"get", ""}, 2, "get: the ID is empty");
        row("empty ID, set", {"set", "", "Baud=9600"}, 2, "set: the ID is empty");
        row("no such adapter", {"get", "VD7F00002A", "--adapter", "192.0.2.77"}, 2,
            "--adapter 192.0.2.77 is no adapter of this host");
        // A name such as eth0 is refused with the same message as an unknown address, whatever
        // interfaces the host has.
        row("adapter by name", {"restart", "VD7F00002A", "--adapter", "eth0"}, 2,
            "--adapter eth0 is no adapter of this host");
        // Only three parts are given, so this is not a dotted IPv4 address.
        row("--ip not an address", {"get", "VD7F00002A", "--ip", "10.0.0"}, 2,
            "--ip takes an IPv4 address, not 10.0.0");
        row("--mac not a MAC", {"restart", "VD7F00002A", "--mac", "02:00:C6"}, 2,
            "--mac takes a MAC address");
        // Together, 0 and 21 test both edges of the allowed range from 1 to 20.
        row("no query round", {"scan", "--rounds", "0"}, 2,
            "--rounds takes a number of query rounds from 1 to 20");
        row("too many query rounds", {"scan", "--rounds", "21"}, 2,
            "--rounds takes a number of query rounds from 1 to 20");
        // Opening a FIFO for reading blocks until a writer appears, and none ever does. The
        // refusal must come from looking at the file type, or the 20-second wait fails.
        row("restore from a FIFO", {"restore", "VD7F00002A", "{fifo}"}, 1,
            "cannot read {fifo}: not a regular file");
        row("restore a directory", {"restore", "VD7F00002A", "{dir}"}, 1,
            "cannot read {dir}: not a regular file");
        row("restore a large file", {"restore", "VD7F00002A", "{dir}/large.json"}, 1,
            "cannot read {dir}/large.json: larger than 65536 bytes");
        row("passwords file with another key",
            {"set", "VD7F00002A", "--passwords-from", "{dir}/passwords.txt"}, 1,
            "{dir}/passwords.txt, line 2: not KEY=VALUE with KEY Password, WiFiPass or ModemPass");
        row("passwords file is a FIFO", {"set", "VD7F00002A", "--passwords-from", "{fifo}"}, 1,
            "cannot read {fifo}: not a regular file");
    }

    void companionRefusesBeforeSending() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, error);

        // The directory is deleted together with its fixtures when the test function returns.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
#ifdef Q_OS_WIN
        // The process id makes the pipe name unique. Nobody ever connects to or writes to this
        // outbound server end.
        const QString fifo =
            QStringLiteral("\\\\.\\pipe\\serial-net-cli-test-%1").arg(::GetCurrentProcessId());
        const HANDLE pipe =
            ::CreateNamedPipeW(reinterpret_cast<const wchar_t*>(fifo.utf16()), PIPE_ACCESS_OUTBOUND,
                               PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
        QVERIFY(pipe != INVALID_HANDLE_VALUE);
        // The guard closes the handle on every return, including the early returns of a failing
        // QVERIFY.
        const auto closePipe = qScopeGuard([pipe] { ::CloseHandle(pipe); });
#else
        const QString fifo = dir.filePath("fifo");
        // mkfifo returns 0 on success, so the test fails at once where a FIFO cannot be made.
        QCOMPARE(::mkfifo(qPrintable(fifo), 0600), 0);
#endif
        // A valid record, only too large: everything but its size would pass.
        QFile large(dir.filePath("large.json"));
        QVERIFY(large.open(QIODevice::WriteOnly));
        // The 65536 filler bytes alone reach the limit, and the JSON around them pushes the file
        // past it.
        large.write("{\"DevID\": \"VD7F00002A\", \"Note\": \"" + QByteArray(65536, 'x') + "\"}");
        large.close();
        QFile passwords(dir.filePath("passwords.txt"));
        QVERIFY(passwords.open(QIODevice::WriteOnly));
        passwords.write("Password=first\nBaud=hunter2\n");
        passwords.close();
        // replace returns a reference to the same string, so both placeholders are substituted in
        // place.
        for (QString& a : arguments)
            a.replace("{dir}", dir.path()).replace("{fifo}", fifo);

        QProcess process;
        process.start(QStringLiteral(SNC_COMPANION_BINARY), arguments);
        // Closing standard input gives end-of-file to any read of it, so the process cannot wait
        // there.
        process.closeWriteChannel();
        QVERIFY2(process.waitForFinished(20000), "serial-net-cli did not end");
        const QString err = QString::fromUtf8(process.readAllStandardError());
        // Here the message only has to appear somewhere in standard error. Unlike commandLine, the
        // whole stream is not matched.
        QVERIFY2(err.contains(QString(error).replace("{dir}", dir.path()).replace("{fifo}", fifo)),
                 qPrintable(err));
        QVERIFY2(!err.contains("hunter2"), qPrintable(err)); // a file's lines are never quoted
        // Nothing may be printed to standard output before the refusal.
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
    }

#ifdef Q_OS_LINUX
    // The companion loads neither Qt's widgets nor its GUI module.
    void companionLinksNoWidgets() {
        QProcess ldd;
        ldd.start(QStringLiteral("ldd"), {QStringLiteral(SNC_COMPANION_BINARY)});
        QVERIFY2(ldd.waitForFinished(20000), "ldd did not end");
        const QString libraries = QString::fromUtf8(ldd.readAllStandardOutput());
        // Requiring libQt6Core keeps the two negative checks from passing on empty output, for
        // example when ldd fails.
        QVERIFY2(libraries.contains(QStringLiteral("libQt6Core")), qPrintable(libraries));
        QVERIFY2(!libraries.contains(QStringLiteral("libQt6Widgets")), qPrintable(libraries));
        QVERIFY2(!libraries.contains(QStringLiteral("libQt6Gui")), qPrintable(libraries));
    }
#endif
};

// The test runner starts without a GUI application object. The moc include is needed because the
// class with Q_OBJECT is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
