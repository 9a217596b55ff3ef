// Where the program finds its resource files: in the build tree, installed, and from any working
// directory.
#include "app/resources.h"

#include <QDir>
#include <QFile>
#include <QtTest>

// Each row makes three sibling directories under a fresh temporary root, writes the logo into some
// of them, and checks which path resources::find returns.
class TestResources : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // Rows run from the most to the least preferred place. The last row shows that with no copy
    // anywhere, the working directory's path still comes back.
    void lookupOrder_data() {
        QTest::addColumn<QStringList>("present"); // places that hold the file
        QTest::addColumn<QString>("expected");    // the place whose path comes back

        QTest::newRow("build tree: beside the program")
            << QStringList{"beside", "data", "cwd"} << "beside";
        QTest::newRow("installed: data directory") << QStringList{"data", "cwd"} << "data";
        QTest::newRow("only the working directory") << QStringList{"cwd"} << "cwd";
        QTest::newRow("nowhere: the working directory") << QStringList() << "cwd";
    }

    void lookupOrder() {
        QFETCH(QStringList, present);
        QFETCH(QString, expected);

        QTemporaryDir temp;
        // The canonical path keeps the comparison valid where the temporary directory is reached
        // through a symlink.
        const QDir root(QDir(temp.path()).canonicalPath());
        // The data place is reached from bin through SNC_DATA_FROM_BIN and cleaned, so the
        // expected path holds no redundant segments.
        const QMap<QString, QString> places{
            {"beside", root.filePath("bin")},
            {"data", QDir::cleanPath(root.filePath(QStringLiteral("bin/") + SNC_DATA_FROM_BIN))},
            {"cwd", root.filePath("work")}};
        // Every logo directory exists even where no file is written, so only the file's presence
        // decides the lookup.
        for (const QString& place : places)
            QVERIFY(QDir().mkpath(place + "/logo"));
        for (const QString& place : present) {
            QFile file(places[place] + "/logo/logo_blue.png");
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QString previous = QDir::currentPath();
        // find gets only the program's directory, so the working directory is switched here. It is
        // restored before QCOMPARE, which returns early on a mismatch.
        QDir::setCurrent(places["cwd"]);
        const QString found = resources::find(places["beside"], "logo/logo_blue.png");
        QDir::setCurrent(previous);
        // The expected path is converted to native separators, the form in which find's result is
        // compared.
        QCOMPARE(found, QDir::toNativeSeparators(places[expected] + "/logo/logo_blue.png"));
    }
};

QTEST_GUILESS_MAIN(TestResources)
#include "test_resources.moc"
