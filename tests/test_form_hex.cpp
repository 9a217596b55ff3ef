// The checks of the three hex fields, run by real focus changes.

#include "test_form_support.h"

#include <QMessageBox>

namespace {

QString s(const char* utf8) {
    return QString::fromUtf8(utf8);
}

const QString badHexText = s("请输入正确的十六进制数据，最长不得超过40字节，可用空格隔开");

QString pairs(int n) {
    return QStringLiteral("a1").repeated(n);
}

// Gives the field focus by a click, types the text, and leaves it by clicking another field.
void typeAndLeave(FormFixture& f, const char* name, const QString& typed) {
    auto* field = qobject_cast<QLineEdit*>(f.widget(name));
    QVERIFY2(field, name);
    QTest::mouseClick(field, Qt::LeftButton);
    QTRY_VERIFY2(field->hasFocus(), name);
    for (const QChar c : typed) {
        if (c.unicode() < 0x80)
            QTest::keyClick(field, char(c.unicode()));
        else // keys that only an input method or another layout produces
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    auto* elsewhere = qobject_cast<QLineEdit*>(f.widget("devMAC"));
    QTest::mouseClick(elsewhere, Qt::LeftButton);
    QTRY_VERIFY(elsewhere->hasFocus());
}

} // namespace

class FormHexTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void check_data();
    void check();
    void presetTextIsCheckedOnlyWhenLeft();
    void emptiedFieldIsCheckedAgain();
    void otherFieldsHaveNoCheck();
    void boxTakingFocusStartsNoSecondCheck();
    void closingWindowChecksNothing();
};

void FormHexTest::check_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("passes");
    QTest::addColumn<QString>("count"); // the second line, empty when none is printed
    QTest::addColumn<bool>("box");

    struct Field {
        const char* name;
        bool boxWhenTooLong;
    };
    for (const Field& fld : {Field{"devRegPkgDefine", true}, Field{"devNetHeartbit", true},
                             Field{"devSerialHeartbit", false}}) {
        const QString field = QString::fromLatin1(fld.name);
        auto row = [&](const char* tag, const QString& typed, bool passes, const QString& count,
                       bool box) {
            QTest::addRow("%s: %s", fld.name, tag) << field << typed << passes << count << box;
        };
        // The whole table runs on the configuration (test_config); here the three outcomes.
        row("three pairs, single blanks", s("01 02 03"), true, s("3"), false);
        row("pair split by a blank", s("0 1"), false, QString(), true);
        row("41 pairs", pairs(41), false, s("41"), fld.boxWhenTooLong);
    }
}

void FormHexTest::check() {
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(bool, passes);
    QFETCH(QString, count);
    QFETCH(bool, box);
    FormFixture f;
    SHOW_FORM(f);
    DiagCapture out;

    typeAndLeave(f, qPrintable(field), typed);
    if (QTest::currentTestFailed())
        return;

    QStringList expectedLines{s("do it ") + typed};
    if (!count.isEmpty())
        expectedLines << count;
    QCOMPARE(out.lines(), expectedLines);
    // Accepted text stays exactly as typed, blanks and letter case included.
    QCOMPARE(f.text(qPrintable(field)), passes ? typed : QString());
    QCOMPARE(f.boxes.boxes.size(), box ? 1 : 0);
    if (box) {
        QCOMPARE(f.boxes.boxes[0].title, s("错误"));
        QCOMPARE(f.boxes.boxes[0].text, badHexText);
        QVERIFY(f.boxes.boxes[0].modal);
    }
}

// Text the program wrote is not examined until the user leaves the field; a tab between pairs
// passes (and is printed escaped, like every control character in a diagnostic line).
void FormHexTest::presetTextIsCheckedOnlyWhenLeft() {
    FormFixture f;
    SHOW_FORM(f);
    DiagCapture out;
    f.w.form().fields().text("devNetHeartbit").set(s("01\t02"));
    f.w.form().fields().text("devRegPkgDefine").set(s("not hex"));
    QCOMPARE(out.lines(), QStringList());
    QCOMPARE(f.text("devRegPkgDefine"), s("not hex"));

    typeAndLeave(f, "devNetHeartbit", QString());
    QCOMPARE(out.lines(), (QStringList{s(R"(do it 01\t02)"), s("2")}));
    QCOMPARE(f.text("devNetHeartbit"), s("01\t02"));
    QCOMPARE(f.boxes.boxes.size(), 0);

    typeAndLeave(f, "devRegPkgDefine", QString());
    QCOMPARE(f.text("devRegPkgDefine"), QString());
    QCOMPARE(f.boxes.boxes.size(), 1);
}

void FormHexTest::emptiedFieldIsCheckedAgain() {
    FormFixture f;
    SHOW_FORM(f);
    DiagCapture out;
    for (int round = 0; round < 2; ++round) {
        typeAndLeave(f, "devSerialHeartbit", s("zz"));
        QCOMPARE(f.text("devSerialHeartbit"), QString());
        QCOMPARE(f.boxes.boxes.size(), round + 1);
    }
    typeAndLeave(f, "devSerialHeartbit", pairs(41));
    QCOMPARE(f.text("devSerialHeartbit"), QString());
    QCOMPARE(f.boxes.boxes.size(), 2); // over-long serial heartbeat: no box
    // Leaving the emptied field checks it again: empty passes.
    typeAndLeave(f, "devSerialHeartbit", QString());
    QCOMPARE(out.lines(), (QStringList{s("do it zz"), s("do it zz"), s("do it ") + pairs(41),
                                       s("41"), s("do it "), s("0")}));
}

void FormHexTest::otherFieldsHaveNoCheck() {
    FormFixture f;
    SHOW_FORM(f);
    DiagCapture out;
    for (const char* name :
         {"devNetHeartbitCycle", "devSerialHeartbitPerield", "devTCPSeverNo", "devLocalGroup",
          "devUrlHttpc", "devMQTTCLastWill", "devUpgradeMajorVersion"}) {
        typeAndLeave(f, name, s("zz"));
        QCOMPARE(f.text(name), name == QByteArray("devUpgradeMajorVersion") ? s("0zz") : s("zz"));
    }
    QCOMPARE(out.lines(), QStringList());
    QCOMPARE(f.boxes.boxes.size(), 0);
}

// A modal box takes focus from the field the user moved to; when that field is another hex field
// its check must not start while the first one's box is open.
void FormHexTest::boxTakingFocusStartsNoSecondCheck() {
    FormFixture f;
    SHOW_FORM(f);
    int shown = 0;
    messagebox::setHook([&](QMessageBox& box) {
        ++shown;
        box.show();
        QVERIFY(QTest::qWaitForWindowActive(&box));
        box.close();
    });
    DiagCapture out;
    auto* reg = qobject_cast<QLineEdit*>(f.widget("devRegPkgDefine"));
    auto* net = qobject_cast<QLineEdit*>(f.widget("devNetHeartbit"));
    QVERIFY(reg && net);
    f.w.form().fields().text("devNetHeartbit").set(s("also bad"));

    QTest::mouseClick(reg, Qt::LeftButton);
    QTRY_VERIFY(reg->hasFocus());
    QTest::keyClicks(reg, s("bad"));
    QTest::mouseClick(net, Qt::LeftButton); // leaves the registration field for a hex field
    QTRY_VERIFY(QApplication::activeWindow() == &f.w);

    QCOMPARE(shown, 1);
    QCOMPARE(out.lines(), QStringList{s("do it bad")});
    QCOMPARE(f.text("devNetHeartbit"), s("also bad"));
    messagebox::setHook({});
}

// Closing the window takes focus from a hex field holding bad text: no check may run then,
// neither on close nor while the window is destroyed.
void FormHexTest::closingWindowChecksNothing() {
    DiagCapture out;
    int boxes = 0;
    {
        FormFixture f;
        SHOW_FORM(f);
        messagebox::setHook([&](QMessageBox&) { ++boxes; });
        auto* reg = qobject_cast<QLineEdit*>(f.widget("devRegPkgDefine"));
        QVERIFY(reg);
        QTest::mouseClick(reg, Qt::LeftButton);
        QTRY_VERIFY(reg->hasFocus());
        QTest::keyClicks(reg, s("bad"));
        QVERIFY(f.w.close());
    }
    messagebox::setHook({});
    QCOMPARE(boxes, 0);
    QVERIFY(!out.lines().contains(s("do it bad")));
}

QTEST_MAIN(FormHexTest)
#include "test_form_hex.moc"
