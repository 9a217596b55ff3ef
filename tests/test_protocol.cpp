/*
 * Checks the device protocol helpers from the outside: the fixed command messages, the JSON writer
 * and reader, field access, integer and hex parsing, password masking, control escaping, the
 * diagnostic line writer and the estimate of a device's answer size. Most checks are data-driven:
 * a _data slot adds named rows, and the slot of the same name fetches each row and compares. Text
 * moves between QByteArray and std::string through the two local helpers, which keep embedded NUL
 * bytes. The diagnostic tests capture standard output through StdoutPipe and share the
 * process-wide diag state, so the tests that change the diag limit or sink set back the one they
 * replaced.
 */
#include "protocol/diag.h"
#include "protocol/escape.h"
#include "protocol/hextext.h"
#include "protocol/json.h"
#include "protocol/mask.h"
#include "protocol/messages.h"

#include "stdoutpipe.h"

#include <QtTest>

#include <limits>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

using protocol::Json;
using protocol::ProtocolError;
using namespace std::string_literals;

// Registers Json with Qt's meta-type system, which QTest needs before Json can be a column type in
// writeValues_data and answerAfter_data.
Q_DECLARE_METATYPE(protocol::Json)

namespace {

// Converts by the string's full size, so a NUL built with the s suffix, as in the NUL rows, is
// carried into the QByteArray instead of ending it.
QByteArray bytes(const std::string& text) {
    return QByteArray::fromStdString(text);
}

// The reverse conversion, also by size, so test data holding NUL bytes reaches the protocol
// functions whole.
std::string text(const QByteArray& data) {
    return data.toStdString();
}

// True only when every byte is printable ASCII, 0x20 to 0x7e; writeStrings uses it to require that
// the writer escapes every control, DEL and every non-ASCII byte. An empty string counts as ASCII.
bool isAscii(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) > 0x7e || static_cast<unsigned char>(c) < 0x20)
            return false;
    }
    return true;
}

// Error text of readJson, or a null array when it accepts the text.
QByteArray readError(const QByteArray& input) {
    // A null array means the text was accepted; an error always yields a non-null array, even for
    // an empty message, so readRejects can test acceptance and an empty message separately.
    try {
        protocol::readJson(text(input));
    } catch (const ProtocolError& e) {
        return QByteArray(e.what());
    }
    return QByteArray();
}

} // namespace

// Each private slot is one test; QTest runs them in declaration order, and runs a slot with a
// _data partner once per row.
class ProtocolTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void messages_data();
    void messages();
    void writeStrings_data();
    void writeStrings();
    void writeValues_data();
    void writeValues();
    void writeRejectsInvalidUtf8();
    void readRecordInAnyOrder();
    void readRejects_data();
    void readRejects();
    void member();
    void fieldText_data();
    void fieldText();
    void readFlag_data();
    void readFlag();
    void parseIntText_data();
    void parseIntText();
    void maskPasswords_data();
    void maskPasswords();
    void maskKeepsValidJson_data();
    void maskKeepsValidJson();
    void hexByteCount_data();
    void hexByteCount();
    void diagLinesStayWhole();
    void diagStalledOutputDropsAndCounts();
    void escapeControls_data();
    void escapeControls();
    void diagLinesEscapeControls();
    void answerAfter_data();
    void answerAfter();
};

// The length column checks the byte count apart from the text, so a stray or missing space also
// fails. For the query: 1 for the brace, 9 for the quoted key, 2 for colon and space, 8 for the
// quoted value and 1 for the closing brace make 21.
void ProtocolTest::messages_data() {
    QTest::addColumn<QByteArray>("actual");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("length");
    QTest::newRow("query") << bytes(protocol::configQuery())
                           << QByteArray(R"({"Command": "config"})") << 21;
    QTest::newRow("restart") << bytes(protocol::restartCommand())
                             << QByteArray(R"({"Command": "reboot"})") << 21;
    QTest::newRow("factory reset")
        << bytes(protocol::factoryResetCommand()) << QByteArray(R"({"Command": "reload"})") << 21;
    // Both version parts are written as numeric members in Major, Minor order, even when both are
    // zero.
    QTest::newRow("upgrade latest")
        << bytes(protocol::upgradeCommand(0, 0))
        << QByteArray(R"({"Command": "update", "MajorVersion": 0, "MinorVersion": 0})") << 59;
    QTest::newRow("upgrade version")
        << bytes(protocol::upgradeCommand(3, 12))
        << QByteArray(R"({"Command": "update", "MajorVersion": 3, "MinorVersion": 12})") << 60;
}

void ProtocolTest::messages() {
    QFETCH(QByteArray, actual);
    QFETCH(QByteArray, expected);
    QFETCH(int, length);
    QCOMPARE(actual, expected);
    QCOMPARE(actual.size(), length);
}

void ProtocolTest::writeStrings_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << QByteArray("abc ~") << QByteArray(R"("abc ~")");
    QTest::newRow("quote") << QByteArray("a\"b") << QByteArray(R"("a\"b")");
    QTest::newRow("backslash") << QByteArray("a\\b") << QByteArray(R"("a\\b")");
    QTest::newRow("slash unescaped") << QByteArray("a/b") << QByteArray(R"("a/b")");
    QTest::newRow("short escapes") << QByteArray("\b\f\n\r\t") << QByteArray(R"("\b\f\n\r\t")");
    // The explicit length 3 keeps the NUL; built from the literal alone, the array would stop at
    // the NUL and hold only the first letter.
    QTest::newRow("U+0000") << QByteArray("a\0b", 3) << QByteArray(R"("a\u0000b")");
    QTest::newRow("U+0001") << QByteArray("\x01") << QByteArray(R"("\u0001")");
    QTest::newRow("U+001F") << QByteArray("\x1f") << QByteArray(R"("\u001f")");
    QTest::newRow("U+007F") << QByteArray("\x7f") << QByteArray(R"("\u007f")");
    QTest::newRow("e acute") << QByteArray("caf\xc3\xa9") << QByteArray(R"("caf\u00e9")");
    QTest::newRow("CJK") << QByteArray("\xe4\xb8\xad") << QByteArray(R"("\u4e2d")");
    QTest::newRow("U+ABCD") << QByteArray("\xea\xaf\x8d") << QByteArray(R"("\uabcd")");
    QTest::newRow("emoji") << QByteArray("\xf0\x9f\x98\x80") << QByteArray(R"("\ud83d\ude00")");
}

// Three checks per row: the exact text, that it is printable ASCII only, and that reading it back
// gives the input bytes again, so each escape written is one the reader decodes to the same
// character.
void ProtocolTest::writeStrings() {
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, expected);
    const std::string written = protocol::writeJson(Json(text(value)));
    QCOMPARE(bytes(written), expected);
    QVERIFY(isAscii(written));
    // The escapes read back as the original characters.
    QCOMPARE(bytes(protocol::readJson(written).get<std::string>()), value);
}

void ProtocolTest::writeValues_data() {
    QTest::addColumn<Json>("value");
    QTest::addColumn<QByteArray>("expected");
    // Numbers keep their kind: integers are written with no fraction or exponent, and the int64
    // and uint64 extremes below keep every digit, which a pass through double could not.
    QTest::newRow("fraction") << Json(1.5) << QByteArray("1.5");
    QTest::newRow("integer") << Json(2) << QByteArray("2");
    QTest::newRow("negative") << Json(-3) << QByteArray("-3");
    QTest::newRow("zero") << Json(0) << QByteArray("0");
    QTest::newRow("int64 min") << Json(std::numeric_limits<std::int64_t>::min())
                               << QByteArray("-9223372036854775808");
    QTest::newRow("uint64 max") << Json(std::numeric_limits<std::uint64_t>::max())
                                << QByteArray("18446744073709551615");
    // Members are separated by comma and space and a key from its value by colon and space, the
    // same spacing as the command messages.
    QTest::newRow("flags") << Json::array({true, false}) << QByteArray("[true, false]");
    QTest::newRow("null") << Json(nullptr) << QByteArray("null");
    QTest::newRow("empty object") << Json::object() << QByteArray("{}");
    QTest::newRow("empty array") << Json::array() << QByteArray("[]");

    // Members are written in the order they were set, Zeta, Alpha, Mid, not sorted by key.
    Json ordered = Json::object();
    ordered["Zeta"] = 1;
    ordered["Alpha"] = "a";
    ordered["Mid"] = false;
    QTest::newRow("member order as added")
        << ordered << QByteArray(R"({"Zeta": 1, "Alpha": "a", "Mid": false})");

    Json nested = Json::object();
    nested["List"] = Json::array({1, "two", Json::object({{"In", 1.5}}), Json::array()});
    nested["Obj"] = Json::object({{"A", Json::array({Json::object()})}});
    nested["End"] = nullptr;
    QTest::newRow("nested")
        << nested
        << QByteArray(R"({"List": [1, "two", {"In": 1.5}, []], "Obj": {"A": [{}]}, "End": null})");

    Json escapedKey = Json::object();
    escapedKey["\xe5\xaf\x86\"/"] = "v";
    QTest::newRow("key escapes") << escapedKey << QByteArray(R"({"\u5bc6\"/": "v"})");
}

void ProtocolTest::writeValues() {
    QFETCH(Json, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(bytes(protocol::writeJson(value)), expected);
}

// Bytes that are not valid UTF-8 make writeJson throw instead of writing; the message must not
// echo the value, checked here by its first three letters.
void ProtocolTest::writeRejectsInvalidUtf8() {
    Json record = Json::object();
    record["WiFiPass"] = "sec\xffret";
    try {
        protocol::writeJson(record);
        QFAIL("invalid UTF-8 was written");
    } catch (const ProtocolError& e) {
        QVERIFY(!QByteArray(e.what()).contains("sec"));
    }
}

// The two texts hold the same members in a different order and spacing, and the second gives DHCP
// as 1 instead of true. Fields are compared through fieldText and readFlag, which make the two
// forms of DHCP agree.
void ProtocolTest::readRecordInAnyOrder() {
    const std::string first =
        R"({"DevID": "A1", "DHCP": true, "LocalPort": 8080, "StopBit": 1.5, "Extra": [1, 2]})";
    const std::string second =
        R"({ "Extra" : [1,2], "StopBit":1.5,"LocalPort" :8080,
            "DHCP": 1, "DevID":"A1" })";
    const Json a = protocol::readJson(first);
    const Json b = protocol::readJson(second);
    for (const char* key : {"DevID", "LocalPort", "StopBit"})
        QCOMPARE(protocol::fieldText(protocol::member(b, key)),
                 protocol::fieldText(protocol::member(a, key)));
    QCOMPARE(protocol::readFlag(protocol::member(a, "DHCP")), true);
    QCOMPARE(protocol::readFlag(protocol::member(b, "DHCP")), true);
    // Unknown members are kept, and a read record writes back in its own order.
    QCOMPARE(bytes(protocol::writeJson(protocol::member(b, "Extra"))), QByteArray("[1, 2]"));
    // Only the first text is in the writer's own spacing, so only it can round-trip byte for byte;
    // the match also shows that reading keeps member order.
    QCOMPARE(bytes(protocol::writeJson(a)), bytes(first));
    // Any JSON text is read, not only objects.
    QCOMPARE(protocol::readJson(" 42 "), Json(42));
    QCOMPARE(protocol::readJson(R"(["x"])"), Json::array({"x"}));
    QCOMPARE(protocol::readJson("\t{\"A\": 1} \r\n"), Json::object({{"A", 1}}));
    // Values nested as deep as the limit allows.
    const std::size_t depth = protocol::maxJsonDepth;
    const Json deep = protocol::readJson(std::string(depth, '[') + "1" + std::string(depth, ']'));
    QCOMPARE(bytes(protocol::writeJson(deep)),
             bytes(std::string(depth, '[') + "1" + std::string(depth, ']')));
}

// Every row must fail to parse, and most hold the marker hunter2, so readRejects can check that no
// error message quotes the input.
void ProtocolTest::readRejects_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("white space") << QByteArray(" \n");
    QTest::newRow("bare word") << QByteArray("hunter2");
    QTest::newRow("truncated") << QByteArray(R"({"Password": "hunter2)");
    QTest::newRow("unquoted value") << QByteArray(R"({"Password": hunter2})");
    QTest::newRow("single quotes") << QByteArray(R"({'Password': 'hunter2'})");
    QTest::newRow("trailing text") << QByteArray(R"({"A": 1} hunter2)");
    QTest::newRow("trailing comma") << QByteArray(R"({"Password": "hunter2",})");
    QTest::newRow("control char in string") << QByteArray("{\"Password\": \"hunter2\x01\"}");
    QTest::newRow("invalid UTF-8 in string") << QByteArray("{\"Password\": \"hunter2\xff\"}");
    QTest::newRow("overlong UTF-8") << QByteArray("{\"Password\": \"hunter2\xc0\xaf\"}");
    QTest::newRow("truncated UTF-8") << QByteArray("{\"Password\": \"hunter2\xe4\xb8\"}");
    QTest::newRow("non-ASCII outside string") << QByteArray("{\"hunter2\": 1\xc2\xa0}");
    QTest::newRow("lone surrogate") << QByteArray(R"({"Password": "hunter2\ud800"})");
    QTest::newRow("comment") << QByteArray("{\"Password\": \"hunter2\" /* x */}");
    // The datagram is read whole: nothing may follow the value but JSON white space, and a NUL
    // byte does not end the text.
    QTest::newRow("second value") << QByteArray(R"({"A": 1} {"Password": "hunter2"})");
    // The CR LF after the value is JSON white space, so the rejection rests on the text that
    // follows it.
    QTest::newRow("members after the value")
        << QByteArray("{\"A\": 1}\r\n\", \"Password\": \"hunter2\"}");
    // Vertical tab is ASCII white space but not JSON white space, so it counts as trailing text.
    QTest::newRow("vertical tab after value") << QByteArray("{\"A\": 1}\v");
    QTest::newRow("control byte after value") << QByteArray("{\"A\": 1}\x01");
    QTest::newRow("no-break space after value") << QByteArray("{\"A\": 1}\xc2\xa0");
    QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf{\"A\": 1}");
    // The s suffix makes a std::string that keeps the NUL and all after it; these rows check that
    // a NUL neither ends the text early nor is skipped over.
    QTest::newRow("NUL alone") << bytes("\0"s);
    QTest::newRow("NUL after value") << bytes("{\"A\": 1}\0hunter2"s);
    QTest::newRow("NUL after white space") << bytes("{\"A\": 1} \0"s);
    // Past the NUL the bytes would close a string and add a member; rejecting the whole datagram
    // keeps such a member from being read.
    QTest::newRow("NUL then members") << bytes(
        "{\"DevID\": \"NULTEST001\", \"DevType\": \"SNC-100\"}\0\", \"Password\": \"hunter2\""s);
    QTest::newRow("NUL before value") << bytes("\0{\"Password\": \"hunter2\"}"s);
    QTest::newRow("NUL in string") << bytes("{\"Password\": \"hunt\0er2\"}"s);
    // Nesting is cut off early, whether or not the text would be valid.
    const auto nested = [](int depth, const std::string& inside) {
        return bytes(std::string(std::size_t(depth), '[') + inside +
                     std::string(std::size_t(depth), ']'));
    };
    // One level beyond the limit, with text that is otherwise valid.
    QTest::newRow("33 levels") << nested(protocol::maxJsonDepth + 1, "\"hunter2\"");
    // Never closed and far deeper than the limit; it must be rejected without the message quoting
    // the string at its end.
    QTest::newRow("2,000 open arrays") << bytes(std::string(2000, '[') + "\"hunter2\"");
    // The object is one level, so maxJsonDepth arrays inside it make one too many, though the same
    // arrays alone are accepted.
    QTest::newRow("deep object") << bytes(
        "{\"Password\": " + std::string(std::size_t(protocol::maxJsonDepth), '[') + "\"hunter2\"" +
        std::string(std::size_t(protocol::maxJsonDepth), ']') + "}");
}

// Checks for the whole marker and for its first four letters, so an error quoting a clipped
// excerpt of the input fails too.
void ProtocolTest::readRejects() {
    QFETCH(QByteArray, input);
    const QByteArray error = readError(input);
    QVERIFY2(!error.isNull(), "text was accepted");
    QVERIFY(!error.isEmpty());
    QVERIFY2(!error.contains("hunter2"), error.constData());
    QVERIFY2(!error.contains("hunt"), error.constData());
}

// member finds a key in an object; a missing key throws ProtocolError naming the key, and so does
// any value that is not an object.
void ProtocolTest::member() {
    const Json record = protocol::readJson(R"({"DevID": "A1", "Baud": 9600})");
    QCOMPARE(protocol::member(record, "Baud"), Json(9600));
    try {
        protocol::member(record, "WorkMode");
        QFAIL("missing key was found");
    } catch (const ProtocolError& e) {
        QVERIFY2(QByteArray(e.what()).contains("WorkMode"), e.what());
    }
    for (const Json& notRecord : {Json::array({"DevID"}), Json("DevID"), Json(nullptr)})
        QVERIFY_THROWS_EXCEPTION(ProtocolError, protocol::member(notRecord, "DevID"));
}

// fieldText turns a scalar into text: strings exactly as stored, spaces included, and numbers and
// booleans in their JSON spelling; null, objects and arrays have no text and throw.
void ProtocolTest::fieldText_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("text as is") << QByteArray(R"(" 10.0.0.1 ")") << true
                                << QByteArray(" 10.0.0.1 ");
    QTest::newRow("non-ASCII text")
        << QByteArray(R"("\u8bbe\u5907")") << true << QByteArray("\xe8\xae\xbe\xe5\xa4\x87");
    QTest::newRow("digit string") << QByteArray(R"("9600")") << true << QByteArray("9600");
    QTest::newRow("integer") << QByteArray("9600") << true << QByteArray("9600");
    QTest::newRow("negative") << QByteArray("-12") << true << QByteArray("-12");
    QTest::newRow("zero") << QByteArray("0") << true << QByteArray("0");
    // Above the int64 range the value is kept unsigned and printed with every digit.
    QTest::newRow("unsigned beyond int64")
        << QByteArray("18446744073709551615") << true << QByteArray("18446744073709551615");
    QTest::newRow("fraction") << QByteArray("1.5") << true << QByteArray("1.5");
    QTest::newRow("true") << QByteArray("true") << true << QByteArray("true");
    QTest::newRow("false") << QByteArray("false") << true << QByteArray("false");
    QTest::newRow("null") << QByteArray("null") << false << QByteArray();
    QTest::newRow("object") << QByteArray(R"({"a": 1})") << false << QByteArray();
    QTest::newRow("array") << QByteArray("[1]") << false << QByteArray();
}

// The value is parsed first, so each row tests fieldText on the type readJson gives for that text.
void ProtocolTest::fieldText() {
    QFETCH(QByteArray, value);
    QFETCH(bool, ok);
    QFETCH(QByteArray, expected);
    const Json json = protocol::readJson(text(value));
    if (ok)
        QCOMPARE(bytes(protocol::fieldText(json)), expected);
    else
        QVERIFY_THROWS_EXCEPTION(ProtocolError, protocol::fieldText(json));
}

// A flag may be a JSON boolean or the integer 0 or 1, with -0 read as 0; any other integer, a
// fraction even if it equals 0 or 1, a string, null and an array all throw.
void ProtocolTest::readFlag_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("expected");
    QTest::newRow("true") << QByteArray("true") << true << true;
    QTest::newRow("false") << QByteArray("false") << true << false;
    QTest::newRow("1") << QByteArray("1") << true << true;
    QTest::newRow("0") << QByteArray("0") << true << false;
    QTest::newRow("-0") << QByteArray("-0") << true << false;
    QTest::newRow("2") << QByteArray("2") << false << false;
    QTest::newRow("-1") << QByteArray("-1") << false << false;
    QTest::newRow("1.0") << QByteArray("1.0") << false << false;
    QTest::newRow("0.0") << QByteArray("0.0") << false << false;
    QTest::newRow("text 1") << QByteArray(R"("1")") << false << false;
    QTest::newRow("text true") << QByteArray(R"("true")") << false << false;
    QTest::newRow("null") << QByteArray("null") << false << false;
    QTest::newRow("array") << QByteArray("[true]") << false << false;
}

void ProtocolTest::readFlag() {
    QFETCH(QByteArray, value);
    QFETCH(bool, ok);
    QFETCH(bool, expected);
    const Json json = protocol::readJson(text(value));
    if (ok)
        QCOMPARE(protocol::readFlag(json), expected);
    else
        QVERIFY_THROWS_EXCEPTION(ProtocolError, protocol::readFlag(json));
}

// parseIntText accepts optional ASCII white space around one optional sign and decimal ASCII
// digits, leading zeros allowed, within the qint64 range; anything else gives an empty optional.
void ProtocolTest::parseIntText_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("spaces around") << QByteArray(" 42 ") << true << qint64(42);
    QTest::newRow("other ASCII space") << QByteArray("\t\n\v\f\r8080\r\n") << true << qint64(8080);
    QTest::newRow("plus") << QByteArray("+7") << true << qint64(7);
    QTest::newRow("minus") << QByteArray("-5") << true << qint64(-5);
    QTest::newRow("leading zeros") << QByteArray("007") << true << qint64(7);
    // Both ends of the range parse, and one beyond either end fails, as the overflow and underflow
    // rows show.
    QTest::newRow("int64 max") << QByteArray("9223372036854775807") << true
                               << std::numeric_limits<qint64>::max();
    QTest::newRow("int64 min") << QByteArray("-9223372036854775808") << true
                               << std::numeric_limits<qint64>::min();
    QTest::newRow("empty") << QByteArray() << false << qint64(0);
    QTest::newRow("space only") << QByteArray(" ") << false << qint64(0);
    QTest::newRow("fraction") << QByteArray("1.5") << false << qint64(0);
    QTest::newRow("space inside") << QByteArray("1 2") << false << qint64(0);
    QTest::newRow("letters") << QByteArray("abc") << false << qint64(0);
    QTest::newRow("trailing letter") << QByteArray("12a") << false << qint64(0);
    QTest::newRow("hex prefix") << QByteArray("0x10") << false << qint64(0);
    QTest::newRow("sign only") << QByteArray("+") << false << qint64(0);
    QTest::newRow("minus only") << QByteArray(" - ") << false << qint64(0);
    QTest::newRow("two signs") << QByteArray("+-5") << false << qint64(0);
    QTest::newRow("double minus") << QByteArray("--5") << false << qint64(0);
    QTest::newRow("space after sign") << QByteArray("- 5") << false << qint64(0);
    // Digits and spaces outside ASCII are rejected like letters.
    QTest::newRow("Arabic-Indic digit") << QByteArray("\xd9\xa3") << false << qint64(0);
    QTest::newRow("full-width digit") << QByteArray("\xef\xbc\x91") << false << qint64(0);
    // The literal is split so the hex escape ends before the 5; written as one literal, the 5
    // would be read as a further hex digit of the escape.
    QTest::newRow("no-break space") << QByteArray("\xc2\xa0"
                                                  "5")
                                    << false << qint64(0);
    QTest::newRow("overflow") << QByteArray("9223372036854775808") << false << qint64(0);
    QTest::newRow("underflow") << QByteArray("-9223372036854775809") << false << qint64(0);
    QTest::newRow("far overflow") << QByteArray("99999999999999999999999") << false << qint64(0);
}

void ProtocolTest::parseIntText() {
    QFETCH(QByteArray, input);
    QFETCH(bool, ok);
    QFETCH(qint64, expected);
    // has_value carries the accept or reject answer; the value is compared only when a row
    // accepts.
    const auto value = protocol::parseIntText(text(input));
    QCOMPARE(value.has_value(), ok);
    if (ok)
        QCOMPARE(*value, expected);
}

// maskPasswords works on raw text, not a parsed record, so it also masks text that is not valid
// JSON. It replaces the value of each member whose key is Password, WiFiPass or ModemPass, at any
// depth, with six asterisks; a string keeps its quotes, while a number, object or array is
// replaced whole without them. The secret column is text that must not appear in the result.
void ProtocolTest::maskPasswords_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QByteArray>("secret");
    QTest::newRow("compact") << QByteArray(R"({"Password":"Qz9","UserName":"bob"})")
                             << QByteArray(R"({"Password":"******","UserName":"bob"})")
                             << QByteArray("Qz9");
    QTest::newRow("spaced") << QByteArray(R"({"UserName": "bob", "Password": "Qz9"})")
                            << QByteArray(R"({"UserName": "bob", "Password": "******"})")
                            << QByteArray("Qz9");
    QTest::newRow("white space around colon")
        << QByteArray("{ \"Password\" \n:\t\"Qz9\" }")
        << QByteArray("{ \"Password\" \n:\t\"******\" }") << QByteArray("Qz9");
    QTest::newRow("all three keys")
        << QByteArray(R"({"WiFiPass": "Qz9w", "ModemPass": "Qz9m", "Password": "Qz9p", "A": 1})")
        << QByteArray(
               R"({"WiFiPass": "******", "ModemPass": "******", "Password": "******", "A": 1})")
        << QByteArray("Qz9");
    QTest::newRow("nested")
        << QByteArray(R"({"Cloud": {"Password": "Qz9", "Id": 1}, "L": [{"WiFiPass": "Qz9"}]})")
        << QByteArray(
               R"({"Cloud": {"Password": "******", "Id": 1}, "L": [{"WiFiPass": "******"}]})")
        << QByteArray("Qz9");
    // String ends follow JSON escapes, so an escaped quote or a trailing escaped backslash inside
    // the password neither ends it early nor lets it run on.
    QTest::newRow("quote in password")
        << QByteArray(R"({"Password": "a\"Qz9\"", "A": "b"})")
        << QByteArray(R"({"Password": "******", "A": "b"})") << QByteArray("Qz9");
    QTest::newRow("backslash at end of password")
        << QByteArray(R"({"Password": "Qz9\\", "A": "b"})")
        << QByteArray(R"({"Password": "******", "A": "b"})") << QByteArray("Qz9");
    QTest::newRow("braces and comma in password")
        << QByteArray(R"({"Password": "}, {\"Qz9\": [1", "A": "b"})")
        << QByteArray(R"({"Password": "******", "A": "b"})") << QByteArray("Qz9");
    // The key name inside the password belongs to the string, so it starts no second member.
    QTest::newRow("key name in password")
        << QByteArray(R"({"Password": "\", \"Password\": \"Qz9", "A": "b"})")
        << QByteArray(R"({"Password": "******", "A": "b"})") << QByteArray("Qz9");
    QTest::newRow("non-ASCII password")
        << QByteArray("{\"Name\": \"\xe8\xae\xbe\", \"WiFiPass\": \"\xe5\xaf\x86Qz9\"}")
        << QByteArray("{\"Name\": \"\xe8\xae\xbe\", \"WiFiPass\": \"******\"}")
        << QByteArray("Qz9");
    // The key is matched by the characters its escapes stand for, not by its raw bytes.
    QTest::newRow("escaped key") << QByteArray(R"({"Pass\u0077ord": "Qz9"})")
                                 << QByteArray(R"({"Pass\u0077ord": "******"})")
                                 << QByteArray("Qz9");
    QTest::newRow("number value") << QByteArray(R"({"ModemPass": 98765, "A": 1})")
                                  << QByteArray(R"({"ModemPass": ******, "A": 1})")
                                  << QByteArray("98765");
    QTest::newRow("last bare value") << QByteArray(R"({"Password":98765})")
                                     << QByteArray(R"({"Password":******})") << QByteArray("98765");
    QTest::newRow("object value") << QByteArray(
                                         R"({"Password": {"k": "Qz9", "l": [1, "}"]}, "A": 1})")
                                  << QByteArray(R"({"Password": ******, "A": 1})")
                                  << QByteArray("Qz9");
    QTest::newRow("array value") << QByteArray(R"({"Password": ["x", "Qz9"], "A": 1})")
                                 << QByteArray(R"({"Password": ******, "A": 1})")
                                 << QByteArray("Qz9");
    // Outside any record the key is still found by its quoted name and colon, and the bare word
    // after it is masked up to the space.
    QTest::newRow("non-JSON text")
        << QByteArray(R"(bad datagram near "Password": Qz9 here)")
        << QByteArray(R"(bad datagram near "Password": ****** here)") << QByteArray("Qz9");
    QTest::newRow("text without keys") << QByteArray("hello, {world}: \"x\"")
                                       << QByteArray("hello, {world}: \"x\"") << QByteArray();
    // A password string cut off by the end of the text is masked to the end, with no closing quote
    // added.
    QTest::newRow("truncated in password")
        << QByteArray(R"({"DevID": "A1", "Password": "Qz9)")
        << QByteArray(R"({"DevID": "A1", "Password": "******)") << QByteArray("Qz9");
    QTest::newRow("truncated after escaped quote")
        << QByteArray(R"({"Password": "Qz9\")") << QByteArray(R"({"Password": "******)")
        << QByteArray("Qz9");
    // Nothing follows the colon, so there is nothing to mask and the text stays as it was.
    QTest::newRow("truncated after colon")
        << QByteArray(R"({"Password": )") << QByteArray(R"({"Password": )") << QByteArray();
    QTest::newRow("truncated key")
        << QByteArray(R"({"A": 1, "Passw)") << QByteArray(R"({"A": 1, "Passw)") << QByteArray();
    // The key-like text sits inside the Note string, so it is not taken as a key and is left as it
    // is.
    QTest::newRow("key-like text inside value")
        << QByteArray(R"({"Note": "\"Password\": \"open\"", "Password": "Qz9"})")
        << QByteArray(R"({"Note": "\"Password\": \"open\"", "Password": "******"})")
        << QByteArray("Qz9");
    QTest::newRow("key name as value")
        << QByteArray(R"({"Hint": "Password", "A": "b"})")
        << QByteArray(R"({"Hint": "Password", "A": "b"})") << QByteArray();
    // Keys are matched whole and by case: a longer key containing one of the names, or the name in
    // lower case, is left unmasked.
    QTest::newRow("keys containing the names")
        << QByteArray(
               R"({"MyPassword": "o1", "PasswordHint": "o2", "password": "o3", "WiFiPassword": "o4"})")
        << QByteArray(
               R"({"MyPassword": "o1", "PasswordHint": "o2", "password": "o3", "WiFiPassword": "o4"})")
        << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray();
    // Text that is no JSON: the quotes may pair up differently from how the device meant them.
    QTest::newRow("record with more text after it")
        << QByteArray(R"({"DevID": "A1"}", "Password": "Qz9")")
        << QByteArray(R"({"DevID": "A1"}", "Password": "******")") << QByteArray("Qz9");
    QTest::newRow("unclosed string before key")
        << QByteArray(R"({"Note": "a, "Password": "Qz9"})")
        << QByteArray(R"({"Note": "a, "Password": "******"})") << QByteArray("Qz9");
    // The backslash is itself escaped, so the quote after it ends the string and Password starts
    // as a key.
    QTest::newRow("key after an escaped backslash")
        << QByteArray(R"({"A": "x\\"Password": "Qz9"})")
        << QByteArray(R"({"A": "x\\"Password": "******"})") << QByteArray("Qz9");
    // Control bytes between key, colon and value do not stop the key being recognised, and they
    // stay in the output.
    QTest::newRow("control byte before colon")
        << QByteArray("{\"Password\"\x01: \"Qz9\"}") << QByteArray("{\"Password\"\x01: \"******\"}")
        << QByteArray("Qz9");
    QTest::newRow("control bytes before value")
        << QByteArray("{\"WiFiPass\":\x1b\x7f\"Qz9\"}")
        << QByteArray("{\"WiFiPass\":\x1b\x7f\"******\"}") << QByteArray("Qz9");
    // Control bytes inside the password are masked with the rest of the value, so none of them
    // reaches the output.
    QTest::newRow("control bytes in password")
        << QByteArray("{\"Password\": \"\x1b[2J\rQz9\x08\", \"A\": 1}")
        << QByteArray(R"({"Password": "******", "A": 1})") << QByteArray("Qz9");
    // A bare value runs on over a vertical tab, so both digit groups are masked together.
    QTest::newRow("vertical tab in bare value")
        << QByteArray("{\"ModemPass\": 12\v98765}") << QByteArray(R"({"ModemPass": ******})")
        << QByteArray("98765");
    // Nothing from a NUL byte on shows: it may be left over from an earlier message.
    QTest::newRow("secret after NUL")
        << bytes(
               "{\"DevID\": \"NULTEST001\", \"DevType\": \"SNC-100\"}\0\", \"Password\": \"Qz9\""s)
        << QByteArray(
               R"({"DevID": "NULTEST001", "DevType": "SNC-100"}<21 bytes from a NUL byte on not shown>)")
        << QByteArray("Qz9");
    // The 8 bytes before the NUL show; the NUL and the 15 bytes after it make the 16 in the note.
    QTest::newRow("part of a secret after NUL")
        << bytes("{\"A\": 1}\0ssword\": \"Qz9\"}"s)
        << QByteArray("{\"A\": 1}<16 bytes from a NUL byte on not shown>") << QByteArray("Qz9");
    // The password string is still open at the NUL, so the part before it is masked as a cut-off
    // value and the note counts 13 bytes from the NUL on; the secret column checks the part after
    // the NUL.
    QTest::newRow("NUL in password")
        << bytes("{\"Password\": \"Q\0z9\", \"A\": 1}"s)
        << QByteArray(R"({"Password": "******<13 bytes from a NUL byte on not shown>)")
        << QByteArray("z9");
    // With the NUL first only the note shows, counting 20 bytes: the NUL and the 19 of the record
    // after it.
    QTest::newRow("NUL first") << bytes("\0{\"Password\": \"Qz9\"}"s)
                               << QByteArray("<20 bytes from a NUL byte on not shown>")
                               << QByteArray("Qz9");
}

void ProtocolTest::maskPasswords() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, secret);
    // The std::string round trip keeps NUL bytes, so the NUL rows reach maskPasswords whole.
    const QByteArray masked = bytes(protocol::maskPasswords(text(input)));
    QCOMPARE(masked, expected);
    // The secret check runs only when the row gives one, since an empty array is contained in any
    // text.
    if (!secret.isEmpty())
        QVERIFY(!masked.contains(secret));
}

// Passwords made to confuse a text scanner: JSON punctuation, backslashes, an embedded key, and
// controls with non-ASCII bytes; each is written by writeJson first, so the masker sees them in
// escaped form.
void ProtocolTest::maskKeepsValidJson_data() {
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("plain") << QByteArray("Qz9");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("JSON specials") << QByteArray(R"("Qz9\"}, ]{[:,)");
    QTest::newRow("backslashes") << QByteArray(R"(\\Qz9\)");
    QTest::newRow("key inside") << QByteArray(R"(", "Password": "Qz9)");
    QTest::newRow("controls and non-ASCII")
        << QByteArray("\n\t\x01\xe5\xaf\x86Qz9\xf0\x9f\x98\x80");
}

// Comparing with writeJson of the record holding asterisks shows the masked text is the same valid
// JSON the writer would give, with the Note member whose value is Password left as it is.
void ProtocolTest::maskKeepsValidJson() {
    QFETCH(QByteArray, password);
    Json record = Json::object();
    record["DevID"] = "A1";
    record["Password"] = text(password);
    record["Inner"] = Json::object({{"WiFiPass", text(password)}, {"Note", "Password"}});
    record["ModemPass"] = text(password);
    record["UserName"] = "bob";
    const std::string masked = protocol::maskPasswords(protocol::writeJson(record));

    Json expected = record;
    expected["Password"] = "******";
    expected["Inner"]["WiFiPass"] = "******";
    expected["ModemPass"] = "******";
    QCOMPARE(bytes(masked), bytes(protocol::writeJson(expected)));
}

// hexByteCount counts pairs of hex digits in either case; ASCII white space may separate pairs in
// any amount but may not split a pair. Any other byte, an odd digit and non-ASCII blanks or digits
// give an empty optional, while empty or blank input counts zero.
void ProtocolTest::hexByteCount_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("count");
    QByteArray pairs40;
    for (int i = 0; i < 40; ++i)
        pairs40 += "a5";
    QTest::newRow("single blanks") << QByteArray("01 02 03") << true << 3;
    QTest::newRow("together") << QByteArray("010203") << true << 3;
    QTest::newRow("two blanks") << QByteArray("01  02") << true << 2;
    QTest::newRow("blanks around") << QByteArray(" 01 02 ") << true << 2;
    QTest::newRow("letter case") << QByteArray("aB cD Ef") << true << 3;
    QTest::newRow("tab between") << QByteArray("01\t02") << true << 2;
    QTest::newRow("other ASCII space") << QByteArray("\n01\v02\f03\r") << true << 3;
    QTest::newRow("empty") << QByteArray() << true << 0;
    QTest::newRow("white space only") << QByteArray(" \t\n\v\f\r") << true << 0;
    QTest::newRow("40 pairs") << pairs40 << true << 40;
    // The count is not cut at 40: 41 pairs give 41.
    QTest::newRow("41 pairs") << pairs40 + " ff" << true << 41;
    QTest::newRow("split pair") << QByteArray("0 1") << false << 0;
    QTest::newRow("odd digits") << QByteArray("012") << false << 0;
    QTest::newRow("single digit") << QByteArray("1") << false << 0;
    QTest::newRow("letter beyond f") << QByteArray("0g") << false << 0;
    QTest::newRow("hex prefix") << QByteArray("0x01") << false << 0;
    QTest::newRow("separator") << QByteArray("01,02") << false << 0;
    // Split for the same reason as in parseIntText_data, so the digits 02 are not read into the
    // hex escape.
    QTest::newRow("full-width blank") << QByteArray("01\xe3\x80\x80"
                                                    "02")
                                      << false << 0;
    QTest::newRow("full-width digits") << QByteArray("\xef\xbc\x90\xef\xbc\x91") << false << 0;
    QTest::newRow("no-break space") << QByteArray("01\xc2\xa0"
                                                  "02")
                                    << false << 0;
}

void ProtocolTest::hexByteCount() {
    QFETCH(QByteArray, input);
    QFETCH(bool, ok);
    QFETCH(int, count);
    const auto bytesCounted = protocol::hexByteCount(text(input));
    QCOMPARE(bytesCounted.has_value(), ok);
    if (ok)
        QCOMPARE(*bytesCounted, std::size_t(count));
}

// Four threads write 300 lines each at once; each line is distinct and ends in 64 copies of its
// thread's letter, so a line torn or mixed with another thread's would match no expected line.
void ProtocolTest::diagLinesStayWhole() {
    constexpr int threads = 4;
    constexpr int linesEach = 300;
    StdoutPipe out;
    QVERIFY(out.redirected());
    out.startReading();
    {
        // The block ends by joining every jthread, so the last line below is written after all
        // 1,200 others.
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([t] {
                for (int i = 0; i < linesEach; ++i)
                    diag::line("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                               std::string(64, char('a' + t)));
            });
        }
    }
    diag::line("\xe8\xae\xbe last");
    // Output is captured only once drain has reported success within ten seconds.
    QVERIFY(diag::drain(std::chrono::seconds(10)));
    const std::string captured = out.finish();

    std::set<std::string> expected;
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < linesEach; ++i)
            expected.insert("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                            std::string(64, char('a' + t)));
    }
    std::istringstream lines(captured);
    std::set<std::string> seen;
    std::string lineText;
    int count = 0;
    // Order between threads is free, so the first 1,200 lines go into a set; the count check rules
    // out the extra or duplicate lines a set would hide, and the line written last must come last,
    // with its non-ASCII bytes kept.
    while (std::getline(lines, lineText)) {
        ++count;
        if (count <= threads * linesEach)
            seen.insert(lineText);
        else
            QCOMPARE(bytes(lineText), QByteArray("\xe8\xae\xbe last"));
    }
    QCOMPARE(count, threads * linesEach + 1);
    QVERIFY(seen == expected);
    // Every line, the last included, ends with a newline.
    QVERIFY(captured.ends_with('\n'));
}

// Standard output that nobody reads: callers never wait for it; beyond the bound lines are
// dropped, and once output flows again a line in their place says how many.
void ProtocolTest::diagStalledOutputDropsAndCounts() {
    constexpr int count = 2000;
    // setLimit returns the bound in force, which is set back once output is captured.
    const std::size_t previousLimit = diag::setLimit(8192);
    StdoutPipe out(4096);
    QVERIFY(out.redirected());
    // All 2000 lines, about 120,000 bytes of text, are written before anything reads the pipe; the
    // checks below need at least one drop notice.
    for (int i = 0; i < count; ++i)
        diag::line("line " + std::to_string(i) + ' ' + std::string(50, 'x'));
    out.startReading();
    QVERIFY(diag::drain(std::chrono::seconds(10)));
    diag::line("after");
    QVERIFY(diag::drain(std::chrono::seconds(10)));
    const std::string captured = out.finish();
    diag::setLimit(previousLimit);

    // Every line up to the bound arrives whole and in order; each gap has a count in its place.
    std::istringstream lines(captured);
    std::string lineText;
    int next = 0;
    int notices = 0;
    const std::string noticeStart = "diagnostic output stalled: ";
    while (next < count && std::getline(lines, lineText)) {
        if (lineText.starts_with(noticeStart)) {
            QVERIFY(lineText.ends_with(" lines dropped"));
            next += std::stoi(lineText.substr(noticeStart.size()));
            ++notices;
        } else {
            QCOMPARE(lineText, "line " + std::to_string(next) + ' ' + std::string(50, 'x'));
            ++next;
        }
    }
    // Kept lines and gaps together account for all 2000, and after them comes just the one line
    // written once output flowed again.
    QCOMPARE(next, count);
    QVERIFY(notices > 0);
    QVERIFY(std::getline(lines, lineText));
    QCOMPARE(lineText, std::string("after"));
    QVERIFY(!std::getline(lines, lineText));
}

void ProtocolTest::escapeControls_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << QByteArray(R"({"DevID": "A1", "X": "a\"b"})")
                           << QByteArray(R"({"DevID": "A1", "X": "a\"b"})");
    QTest::newRow("retitle and recolour") << QByteArray("VD\x1b]0;owned\x07\x1b[31mX")
                                          << QByteArray(R"(VD\u001b]0;owned\u0007\u001b[31mX)");
    QTest::newRow("line breaks") << QByteArray("A\nB\r\nC\tD\bE\fF")
                                 << QByteArray(R"(A\nB\r\nC\tD\bE\fF)");
    QTest::newRow("NUL and DEL") << QByteArray("a\0b\x7f", 4) << QByteArray(R"(a\u0000b\u007f)");
    // U+009B is a control sequence introducer of its own in many terminals.
    QTest::newRow("C1 controls") << QByteArray("a\xc2\x9b"
                                               "2J\xc2\x80\xc2\x9f")
                                 << QByteArray(R"(a\u009b2J\u0080\u009f)");
    QTest::newRow("other two-byte characters")
        << QByteArray("\xc2\xa2 \xc3\xa9 \xc2\xa0") << QByteArray("\xc2\xa2 \xc3\xa9 \xc2\xa0");
    QTest::newRow("Chinese text") << QStringLiteral("设备 中文").toUtf8()
                                  << QStringLiteral("设备 中文").toUtf8();
    // A lead byte with nothing after it is not a C1 control and is kept raw.
    QTest::newRow("lead byte at the end") << QByteArray("a\xc2") << QByteArray("a\xc2");
    QTest::newRow("only controls") << QByteArray("\x1b\n") << QByteArray(R"(\u001b\n)");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

// hasControls must agree with escaping, true exactly when escapeControls changes the text;
// appendEscaped must add the same escaped text after what the string already holds.
void ProtocolTest::escapeControls() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(bytes(protocol::escapeControls(text(input))), expected);
    QCOMPARE(protocol::hasControls(text(input)), input != expected);
    std::string appended = "x";
    protocol::appendEscaped(appended, text(input));
    QCOMPARE(bytes(appended), "x" + expected);
}

// A device ID with ESC sequences and line breaks reaches the terminal as one line, escaped,
// whether the writer writes it or a sink takes it.
void ProtocolTest::diagLinesEscapeControls() {
    // The line holds ESC, a line break and a C1 control; escaped, the whole reaches output as one
    // line, followed by next.
    const std::string hostile = "{\"DevID\": \"X\x1b[2J\nforged\xc2\x9b\"}";
    const std::string expected = R"({"DevID": "X\u001b[2J\nforged\u009b"})";
    StdoutPipe out;
    QVERIFY(out.redirected());
    out.startReading();
    diag::line(hostile);
    diag::line("next");
    QVERIFY(diag::drain(std::chrono::seconds(10)));
    QCOMPARE(bytes(out.finish()), bytes(expected + "\nnext\n"));

    // setSink returns the sink it replaces, which is put back afterwards; the sink gets the
    // escaped text without the newline that standard output gets.
    std::vector<std::string> taken;
    const diag::Sink previous =
        diag::setSink([&taken](std::string_view line) { taken.emplace_back(line); });
    diag::line(hostile);
    diag::setSink(previous);
    QCOMPARE(taken, std::vector<std::string>{expected});
}

// answerAfter estimates the record a device reports after a config command: members of the command
// other than Command replace those with the same key in place, and new keys are added at the end.
// bytes must equal the size of writeJson of the expected answer, and grownMost must name the
// member the answer_data row gives.
void ProtocolTest::answerAfter_data() {
    QTest::addColumn<Json>("record");
    QTest::addColumn<Json>("command");
    QTest::addColumn<Json>("answer"); // the record as the device then reports it
    QTest::addColumn<QString>("grownMost");
    const Json record = {
        {"DevID", "A1"}, {"RemoteHost", "10.0.0.1"}, {"Baud", 9600}, {"SoftVer", "V1"}};
    QTest::newRow("same values") << record
                                 << Json{{"Command", "config"},
                                         {"RemoteHost", "10.0.0.1"},
                                         {"Baud", 9600}}
                                 << record << "RemoteHost";
    Json longer = record;
    longer["RemoteHost"] = std::string(1600, 'h');
    // RemoteHost grows from 8 characters to 1600, 1592 bytes, while Baud grows from 4 digits to 6,
    // so RemoteHost grows most.
    QTest::newRow("long host") << record
                               << Json{{"Command", "config"},
                                       {"Baud", 115200},
                                       {"RemoteHost", std::string(1600, 'h')}}
                               << Json{{"DevID", "A1"},
                                       {"RemoteHost", std::string(1600, 'h')},
                                       {"Baud", 115200},
                                       {"SoftVer", "V1"}}
                               << "RemoteHost";
    // ClientNO is new and adds its whole member at the end, while Baud shrinks from 9600 to 96.
    QTest::newRow("new member at the end")
        << record << Json{{"Command", "config"}, {"Baud", 96}, {"ClientNO", 8}}
        << Json{{"DevID", "A1"},
                {"RemoteHost", "10.0.0.1"},
                {"Baud", 96},
                {"SoftVer", "V1"},
                {"ClientNO", 8}}
        << "ClientNO";
    // Written as the devices write: non-ASCII text as \u escapes.
    QTest::newRow("Chinese text")
        << record << Json{{"Command", "config"}, {"RemoteHost", "设备.example"}}
        << Json{{"DevID", "A1"}, {"RemoteHost", "设备.example"}, {"Baud", 9600}, {"SoftVer", "V1"}}
        << "RemoteHost";
}

void ProtocolTest::answerAfter() {
    QFETCH(Json, record);
    QFETCH(Json, command);
    QFETCH(Json, answer);
    QFETCH(QString, grownMost);
    // Only the size and the member name are checked, not the text of the answer.
    const protocol::AnswerEstimate estimate = protocol::answerAfter(record, command);
    QCOMPARE(estimate.bytes, protocol::writeJson(answer).size());
    QCOMPARE(QString::fromStdString(estimate.grownMost), grownMost);
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, since none of them needs widgets.
QTEST_GUILESS_MAIN(ProtocolTest)
#include "test_protocol.moc"
