// The command lines of the three programs: version, help, the missing display and wrong arguments.
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

class TestCli : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void commandLine_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM, empty for none (no display)
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output"); // whole standard output, as a pattern

        const QString tool = QStringLiteral(SNC_TOOL_BINARY);
        const QString device = QStringLiteral(SNC_DEVICE_BINARY);
        const QString version = QStringLiteral(SNC_VERSION).replace(QLatin1Char('.'), "\\.");
        const QString noDisplay =
            "serial-net-config: no display found \\(set DISPLAY or WAYLAND_DISPLAY\\)\n";
        const QString usage = "Usage: \\S*serial-net-config(\\.exe)? \\[options\\]\n(.*\n)*"
                              ".*--help.*\n(.*\n)*.*--version.*\n(.*\n)*";

        QTest::newRow("tool --version") << tool << QStringList{"--version"} << QString() << 0
                                        << "serial-net-config " + version + "\n";
        QTest::newRow("tool -v") << tool << QStringList{"-v"} << QString() << 0
                                 << "serial-net-config " + version + "\n";
        QTest::newRow("tool --help") << tool << QStringList{"--help"} << QString() << 0 << usage;
        // With a usable platform a window would open and the process would not end.
        QTest::newRow("tool --help, offscreen")
            << tool << QStringList{"--help"} << "offscreen" << 0 << usage;
        QTest::newRow("tool -h after Qt's own option")
            << tool << QStringList{"-reverse", "-h"} << QString() << 0 << usage;
#ifndef Q_OS_WIN // where the desktop is always there
        QTest::newRow("tool without display")
            << tool << QStringList() << QString() << 1 << noDisplay;
        QTest::newRow("tool, wrong option, no display")
            << tool << QStringList{"--bogus"} << QString() << 1 << noDisplay;
#endif
        // -platform chooses the window system itself; Qt takes it out of the arguments.
        QTest::newRow("tool -platform, wrong option")
            << tool << QStringList{"-platform", "offscreen", "--bogus"} << QString() << 2
            << "serial-net-config: Unknown option 'bogus'\\.\n";
        QTest::newRow("tool, stray argument")
            << tool << QStringList{"192.0.2.1"} << "offscreen" << 2
            << "serial-net-config: Unexpected argument '192\\.0\\.2\\.1'\\.\n";

        // The companion needs no window system: its form is never shown.
        const QString companion = QStringLiteral(SNC_COMPANION_BINARY);
        QTest::newRow("companion --version") << companion << QStringList{"--version"} << QString()
                                             << 0 << "serial-net-cli " + version + "\n";
        QTest::newRow("companion --help")
            << companion << QStringList{"--help"} << QString() << 0
            << "Usage: serial-net-cli \\[--verbose\\] COMMAND (.*\n)*Exit status: 0 done, 1 "
               "refused or failed, 2 usage error, 3 a device did not answer\\.\n";
        QTest::newRow("companion set --help")
            << companion << QStringList{"set", "--help"} << QString() << 0
            << "Usage: serial-net-cli set \\[options\\] ID KEY=VALUE\\.\\.\\.\n(.*\n)*"
               ".*--dry-run.*\n(.*\n)*";
        // Errors go to standard error only.
        QTest::newRow("companion, no command")
            << companion << QStringList() << QString() << 2 << "";
        QTest::newRow("companion, wrong arguments")
            << companion << QStringList{"upgrade", "X", "3"} << QString() << 2 << "";

        QTest::newRow("device --version") << device << QStringList{"--version"} << QString() << 0
                                          << "serial-net-device " + version + "\n";
        QTest::newRow("device --help")
            << device << QStringList{"--help"} << QString() << 0
            << "usage: serial-net-device (.*\n)*  --version +show the version\n";
    }

    void commandLine() {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, platform);
        QFETCH(int, exitCode);
        QFETCH(QString, output);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        if (!platform.isEmpty())
            environment.insert("QT_QPA_PLATFORM", platform);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        QVERIFY2(process.waitForFinished(20000), "the program did not end");
        QString out = QString::fromUtf8(process.readAllStandardOutput());
#ifdef Q_OS_WIN
        out.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); // text mode
#endif
        QVERIFY2(
            QRegularExpression(QRegularExpression::anchoredPattern(output)).match(out).hasMatch(),
            qPrintable(out));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
