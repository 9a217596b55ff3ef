// serial-net-device: its built-in records and command handling, and the running program on real
// UDP sockets on loopback addresses of this process's own (see loopback.h).

#include "loopback.h"
#include "protocol/json.h"
#include "protocol/messages.h"
#include "protocol/workmodes.h"
#include "tools/virtualdevice_core.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

using protocol::Json;

namespace {

// The JSON type each record key must have. Number admits integers and fractions, while Integer
// admits integers only.
enum class Kind { Text, Integer, Number, Flag };

// Every key a record may carry, with its JSON type.
const std::map<std::string, Kind>& keyKinds() {
    // Built once, on first use, by the lambda. Keys listed in neither loop, and other than
    // StopBit, count as Text through kindOf.
    static const std::map<std::string, Kind> kinds = [] {
        std::map<std::string, Kind> k;
        for (const char* key : {"LocalPort", "RemotePort", "Baud", "DataBit", "ByteTimeout",
                                "SerialHeartBitCycle", "SerialIdleReboot", "NetIdleReboot",
                                "NetHeartBitCycle", "ClientNO", "RespTimeout", "KeepAlive"}) {
            k[key] = Kind::Integer;
        }
        for (const char* key : {"DHCP", "SerialHeartBitEnable", "RawOnly", "GroupEnable",
                                "NetHeartBitEnable", "HttpHeaderDel", "CleanSession", "PubRetain",
                                "WillRetain", "WiFiEnable", "ModemEnable"}) {
            k[key] = Kind::Flag;
        }
        // StopBit is Number rather than Integer because 1.5 is a valid value.
        k["StopBit"] = Kind::Number;
        return k;
    }();
    return kinds;
}

// Keys absent from the map, including any a record adds itself, default to Text.
Kind kindOf(const std::string& key) {
    const auto it = keyKinds().find(key);
    return it == keyKinds().end() ? Kind::Text : it->second;
}

// Integer rejects a value like 1.5 while Number accepts it. Flag takes only true or false, not 0
// or 1.
bool hasKind(const Json& value, Kind kind) {
    switch (kind) {
    case Kind::Text:
        return value.is_string();
    case Kind::Integer:
        return value.is_number_integer();
    case Kind::Number:
        return value.is_number();
    case Kind::Flag:
        return value.is_boolean();
    }
    // Reached only for a Kind outside the four enumerators.
    return false;
}

// Keys every built-in record carries, whatever its mode and type.
const std::set<std::string> commonKeys = {"DevID",
                                          "MACAddr",
                                          "SoftVer",
                                          "HardVer",
                                          "DevType",
                                          "DHCP",
                                          "WorkMode",
                                          "DNS",
                                          "LocalIP",
                                          "LocalPort",
                                          "Gateway",
                                          "NetMask",
                                          "RemoteHost",
                                          "RemotePort",
                                          "Baud",
                                          "DataBit",
                                          "StopBit",
                                          "Parity",
                                          "Flowctrl",
                                          "ByteTimeout",
                                          "SerialHeartBitEnable",
                                          "SerialHeartBit",
                                          "SerialHeartBitCycle",
                                          "SerialIdleReboot",
                                          "NetIdleReboot"};
// Added when the device type carries the WiFi marker; modemKeys is added likewise for a modem
// marker, as the type rows show.
const std::set<std::string> wifiKeys = {"WiFiEnable", "WiFiMode", "WiFiSsid", "WiFiPass", "WiFiIP"};
const std::set<std::string> modemKeys = {"ModemEnable", "ModemAPN",  "ModemUser", "ModemPass",
                                         "ModemIP",     "ModemIMEI", "ICCID"};

// Extra keys per work mode, on top of commonKeys. Modes are looked up with at(), which throws for
// a name not listed, so every mode from protocol::workModes() must appear here.
const std::map<std::string, std::set<std::string>>& modeKeys() {
    static const std::set<std::string> cloud = {"UserName",    "Password",   "RawOnly",
                                                "GroupEnable", "LocalGroup", "RemoteGroup"};
    static const std::set<std::string> modbus = {"RespTimeout"};
    static const std::map<std::string, std::set<std::string>> keys = {
        {"VornCloud", cloud},
        {"VSPD", {"UserName", "Password", "GroupEnable", "LocalGroup", "RemoteGroup"}},
        {"TCPClient",
         {"NetHeartBitEnable", "NetHeartBit", "NetHeartBitCycle", "RegPkgOPT", "RegPkgDefine"}},
        {"TCPServer", {"ClientNO"}},
        {"UDPServer", {}},
        {"UDPClient", {}},
        {"HTTPClient", {"RespTimeout", "HttpMethod", "HttpHeaderDel", "HttpHeader", "HttpUrl"}},
        {"ModbusTCP->RTU", modbus},
        {"ModbusTCP->ASCII", modbus},
        {"ModbusRTU->TCP", modbus},
        {"ModbusASCII->TCP", modbus},
        {"MQTT",
         {"CleanSession", "KeepAlive", "PubTopic", "PubQOS", "PubRetain", "SubTopic", "SubQOS",
          "WillTopic", "WillQOS", "WillRetain", "WillMsg", "UserName", "Password"}},
    };
    return keys;
}

// Command-line arguments from literals and strings alike.
QStringList args(std::initializer_list<QAnyStringView> items) {
    // QAnyStringView lets one list mix literals and QStrings, such as a log path or a loopback
    // address.
    QStringList list;
    for (const QAnyStringView item : items) {
        list << item.toString();
    }
    return list;
}

std::string text(const QByteArray& bytes) {
    return bytes.toStdString();
}

Json parse(const QByteArray& bytes) {
    // Parses received bytes with the protocol's own reader.
    return protocol::readJson(text(bytes));
}

// One running serial-net-device; stopped when the object goes.
class DeviceRun {
  public:
    explicit DeviceRun(const QStringList& arguments) {
        // Starts the binary at SNC_DEVICE_BINARY, which runs while the object lives.
        process_.start(QStringLiteral(SNC_DEVICE_BINARY), arguments);
    }
    ~DeviceRun() {
        // Terminates a still-running device and waits up to 5 s, so a failed test does not leave
        // it holding its addresses for later tests.
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            process_.waitForFinished(5000);
        }
    }
    QProcess& process() { return process_; }
    QByteArray output() {
        // readAllStandardOutput drains what it returns, so output is accumulated here and each
        // call returns everything printed so far.
        output_ += process_.readAllStandardOutput();
        return output_;
    }
    bool waitUntilListening(int devices) {
        // Waits up to 10 s until the device has printed "listening" exactly once per address it
        // serves.
        return QTest::qWaitFor([&] { return output().count("listening") == devices; }, 10000);
    }

  private:
    QProcess process_;
    QByteArray output_;
};

// The tool's side: a UDP socket on the tool's port.
class Peer {
  public:
    explicit Peer(const QString& address, quint16 port = 5003) {
        // Binds to the tool's port, 5003 by default. ShareAddress and ReuseAddressHint let the
        // port be shared with other sockets, and bound_ records whether binding succeeded.
        bound_ = socket_.bind(QHostAddress(address), port,
                              QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
    }
    bool bound() const { return bound_; }
    void send(const QByteArray& datagram, const QString& to, quint16 port = 5002) {
        // Sends to the device's port, 5002 by default.
        socket_.writeDatagram(datagram, QHostAddress(to), port);
    }
    // The next datagram, or an invalid one when none comes.
    QNetworkDatagram next() {
        // Waits up to 5 s. A default-constructed QNetworkDatagram is invalid, which callers check
        // with isValid.
        if (!QTest::qWaitFor([&] { return socket_.hasPendingDatagrams(); }, 5000)) {
            return {};
        }
        return socket_.receiveDatagram();
    }
    QUdpSocket& socket() { return socket_; }

  private:
    QUdpSocket socket_;
    bool bound_ = false;
};

// The bare config command, which the device answers with its whole record. It is 21 bytes long,
// which the output checks expect.
const QByteArray query = R"({"Command": "config"})";

// A UDP port that no socket on `address` holds right now.
quint16 freePort(const QString& address) {
    QUdpSocket probe;
    // Binding port 0 lets the system choose a free port. The probe closes when it goes out of
    // scope, so the device can then bind that port. Returns 0 when binding fails.
    return probe.bind(QHostAddress(address), 0) ? probe.localPort() : 0;
}

} // namespace

// The first slots call the device core within this process, and the later ones start the program
// itself.
class TestDevice : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void builtInRecordCarriesKeysOfModeAndType_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("wifi");
        QTest::addColumn<bool>("modem");

        // There is one row per work mode on SNC-100, which carries neither marker, and then MQTT
        // rows that vary only the type.
        for (const protocol::WorkMode& mode : protocol::workModes()) {
            const QString name = QString::fromUtf8(mode.name.data(), qsizetype(mode.name.size()));
            QTest::addRow("%s", qPrintable(name))
                << name << QStringLiteral("SNC-100") << false << false;
        }
        const auto type = [](const char* devType, bool wifi, bool modem) {
            QTest::addRow("type %s", devType)
                << QStringLiteral("MQTT") << QString::fromUtf8(devType) << wifi << modem;
        };
        // WiFi adds the WiFi keys; LTE, GPRS and CAT1 each add the modem keys; both markers
        // together add both sets.
        type("SNC-100-WiFi", true, false);
        type("SNC-100-LTE", false, true);
        type("SNC-100-GPRS", false, true);
        type("SNC-CAT1", false, true);
        type("SNC-100-WiFi-LTE", true, true);
        type("snc-100-wifi-lte", false, false); // the markers are case sensitive
    }

    void builtInRecordCarriesKeysOfModeAndType() {
        QFETCH(QString, mode);
        QFETCH(QString, type);
        QFETCH(bool, wifi);
        QFETCH(bool, modem);

        const Json record =
            vdev::builtInRecord("DEV-1", "192.168.7.20", mode.toStdString(), type.toStdString());

        // The expected keys are the common keys, the mode's keys, and WiFi or modem keys as the
        // row says. The record must carry exactly this set.
        std::set<std::string> expected = commonKeys;
        expected.insert(modeKeys().at(mode.toStdString()).begin(),
                        modeKeys().at(mode.toStdString()).end());
        if (wifi) {
            expected.insert(wifiKeys.begin(), wifiKeys.end());
        }
        if (modem) {
            expected.insert(modemKeys.begin(), modemKeys.end());
        }
        std::set<std::string> actual;
        for (const auto& [key, value] : record.items()) {
            actual.insert(key);
            // Each value must have its key's JSON type, and the failure message names the
            // offending key.
            QVERIFY2(hasKind(value, kindOf(key)), key.c_str());
        }
        QCOMPARE(actual, expected);
        QCOMPARE(record.at("DevID"), Json("DEV-1"));
        QCOMPARE(record.at("LocalIP"), Json("192.168.7.20"));
        QCOMPARE(record.at("WorkMode"), Json(mode.toStdString()));
        QCOMPARE(record.at("DevType"), Json(type.toStdString()));
        QCOMPARE(record.at("StopBit"), Json(1));
    }

    void defaultIdFollowsAddress() {
        QCOMPARE(vdev::defaultDevId("127.0.0.42"), std::string("VD7F00002A"));
        QCOMPARE(vdev::defaultDevId("192.168.1.200"), std::string("VDC0A801C8"));
    }

    void datagramHandling_data() {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("answers");
        QTest::addColumn<int>("baudAfter"); // the fixture starts at 9600, initially 115200

        QTest::newRow("query") << query << true << 9600;
        // A query is recognised after parsing, so other spacing and a line break still count.
        QTest::newRow("query in other layout")
            << QByteArray("{ \"Command\" :\n\"config\" }") << true << 9600;
        // A config command applies its values without an answer. An unknown key such as Extra is
        // merged too, as the key-order test shows.
        QTest::newRow("config command")
            << QByteArray(R"({"Command": "config", "Baud": 2400, "Extra": 1})") << false << 2400;
        QTest::newRow("reboot") << QByteArray(R"({"Command": "reboot"})") << false << 9600;
        // Reload restores the initial record, whose Baud is the built-in 115200 rather than the
        // fixture's 9600.
        QTest::newRow("reload") << QByteArray(R"({"Command": "reload"})") << false << 115200;
        // Update, a command name in different letter case, and every malformed datagram below
        // change nothing and get no answer.
        QTest::newRow("update")
            << QByteArray(R"({"Command": "update", "MajorVersion": 0, "MinorVersion": 0})") << false
            << 9600;
        QTest::newRow("unknown command") << QByteArray(R"({"Command": "CONFIG"})") << false << 9600;
        QTest::newRow("command not text") << QByteArray(R"({"Command": 1})") << false << 9600;
        QTest::newRow("no command") << QByteArray(R"({"Baud": 2400})") << false << 9600;
        QTest::newRow("array") << QByteArray(R"([{"Command": "config"}])") << false << 9600;
        QTest::newRow("not JSON") << QByteArray("Command config") << false << 9600;
        QTest::newRow("empty") << QByteArray() << false << 9600;
    }

    void datagramHandling() {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, answers);
        QFETCH(int, baudAfter);

        const Json initial = vdev::builtInRecord("DEV-1", "10.0.0.5", "UDPServer", "SNC-100");
        // The record and the initial copy both start from the built-in record. Only the record's
        // Baud is then set to 9600, so a reload shows as a change back to 115200.
        vdev::Device device{"10.0.0.5", initial, initial};
        device.record["Baud"] = 9600;
        const Json before = device.record;

        const vdev::Reaction reaction = vdev::handleDatagram(device, text(datagram));

        QCOMPARE(reaction.answer.has_value(), answers);
        if (answers) {
            // The answer is the record as it stood before handling, in writeJson layout.
            QCOMPARE(*reaction.answer, protocol::writeJson(before));
        }
        // Every datagram yields a note, ignored ones included.
        QVERIFY(!reaction.note.empty());
        QCOMPARE(device.record.at("Baud"), Json(baudAfter));
        // Nothing here writes the initial copy, and the Command key of a config command never
        // enters the record.
        QCOMPARE(device.initial, initial);
        QVERIFY(!device.record.contains("Command"));
    }

    // The records are compared as writeJson text, so key order counts: a changed key keeps its
    // place and a new key goes to the end.
    void configCommandKeepsKeyOrderAndAppendsNewKeys() {
        const Json initial = vdev::builtInRecord("DEV-1", "10.0.0.5", "UDPServer", "SNC-100");
        vdev::Device device{"10.0.0.5", initial, initial};
        vdev::handleDatagram(device, R"({"Command": "config", "Baud": 4800, "Custom": "x"})");
        Json expected = initial;
        expected["Baud"] = 4800;
        expected["Custom"] = "x";
        QCOMPARE(protocol::writeJson(device.record), protocol::writeJson(expected));
    }

    // The tools refuse a write whose answer would outgrow the receive limit, judged by the
    // estimate: it must be the length of what the device then answers.
    void answerEstimateIsTheAnswerAfterACommand_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("command");
        // A 1600-character host makes the answer large. The shorter-values row checks that the
        // estimate follows a shrinking answer as well.
        QTest::newRow("long host")
            << "TCPClient"
            << "SNC-100"
            << QByteArray::fromStdString("{\"Command\": \"config\", \"RemoteHost\": \"" +
                                         std::string(1600, 'h') + "\", \"Baud\": 9600}");
        QTest::newRow("new keys, Chinese text")
            << "MQTT"
            << "SNC-100-WiFi-LTE"
            << QStringLiteral(R"({"Command": "config", "WiFiSsid": "设备网络", "Custom": [1, 2]})")
                   .toUtf8();
        QTest::newRow("shorter values")
            << "UDPServer"
            << "SNC-100" << QByteArray(R"({"Command": "config", "Baud": 0})");
    }
    void answerEstimateIsTheAnswerAfterACommand() {
        QFETCH(QString, mode);
        QFETCH(QString, type);
        QFETCH(QByteArray, command);
        const Json initial =
            vdev::builtInRecord("DEV-1", "10.0.0.5", mode.toStdString(), type.toStdString());
        vdev::Device device{"10.0.0.5", initial, initial};
        const protocol::AnswerEstimate estimate =
            protocol::answerAfter(initial, protocol::readJson(command.toStdString()));
        vdev::handleDatagram(device, command.toStdString());
        const vdev::Reaction answer = vdev::handleDatagram(device, R"({"Command": "config"})");
        QVERIFY(answer.answer);
        QCOMPARE(estimate.bytes, answer.answer->size());
    }

    void printableMasksPasswordsAndEscapesControlBytes() {
        // Each password value becomes six asterisks, and line-feed and carriage-return bytes
        // become \x0a and \x0d, so a datagram prints on one line.
        const std::string line = vdev::printable(
            "{\"Password\": \"pa55\", \"WiFiPass\": \"w1f1\",\n\"ModemPass\": \"m0d\"}\r");
        QCOMPARE(line, std::string(R"({"Password": "******", "WiFiPass": "******",\x0a)"
                                   R"("ModemPass": "******"}\x0d)"));
        // hexBytes gives two lower-case hex digits per byte. The string_view length of 3 keeps the
        // embedded zero byte.
        QCOMPARE(vdev::hexBytes(std::string_view("{\x00\xff", 3)), std::string("7b00ff"));
    }

    void queryCommandsAndReload() {
        SKIP_UNDER_WINE();
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("wire.log"));
        // Serves one loopback address as a TCPClient of a WiFi type, with a fixed id and a wire
        // log.
        DeviceRun device(args({"--unicast-only", "--mode", "TCPClient", "--type", "SNC-100-WiFi",
                               "--id", "TEST-42", "--log", log, loopback(1)}));
        QVERIFY(device.waitUntilListening(1));
        const QString to = loopback(1);
        Peer peer(to);
        QVERIFY(peer.bound());

        peer.send(query, to);
        QNetworkDatagram answer = peer.next();
        QVERIFY(answer.isValid());
        // The answer comes from the queried address and from the device port, 5002.
        QCOMPARE(answer.senderAddress(), QHostAddress(to));
        QCOMPARE(answer.senderPort(), 5002);
        const QByteArray first = answer.data();
        // Re-serialising the parsed answer yields the same bytes, so the device sends in
        // writeJson's layout.
        QCOMPARE(protocol::writeJson(parse(first)), text(first)); // the device wire layout
        QCOMPARE(parse(first).at("DevID"), Json("TEST-42"));
        // A fresh device starts at 115200 baud.
        QCOMPARE(parse(first).at("Baud"), Json(115200));

        // A command changes what the next query shows, and gets no answer of its own: the next
        // datagram to arrive is already the answer to the query after it.
        const QByteArray command =
            R"({"Command": "config", "Baud": 9600, "WiFiPass": "pw-not-shown", "StopBit": 1.5})";
        peer.send(command, to);
        // The junk datagram and the reboot command also go unanswered and change nothing.
        peer.send("no json at all", to);
        peer.send(R"({"Command": "reboot"})", to);
        peer.send(query, to);
        answer = peer.next();
        QVERIFY(answer.isValid());
        Json changed = parse(answer.data());
        QCOMPARE(changed.at("Baud"), Json(9600));
        // The device stores the password as sent; masking applies only to what it prints.
        QCOMPARE(changed.at("WiFiPass"), Json("pw-not-shown"));
        QCOMPARE(changed.at("StopBit"), Json(1.5));

        // Reload restores the initial record, so the answer is byte-identical to the first one. No
        // datagram is left over, which also confirms that the commands went unanswered.
        peer.send(R"({"Command": "reload"})", to);
        peer.send(query, to);
        answer = peer.next();
        QVERIFY(answer.isValid());
        QCOMPARE(answer.data(), first);
        QVERIFY(!peer.socket().hasPendingDatagrams());

        // Every datagram is on the log with its exact bytes, in order of arrival.
        const QList<QByteArray> sent = {query,
                                        command,
                                        "no json at all",
                                        R"({"Command": "reboot"})",
                                        query,
                                        R"({"Command": "reload"})",
                                        query};
        QByteArray expectedLog;
        for (const QByteArray& d : sent) {
            // QByteArray::toHex writes lower-case digits, and each datagram gets one log line.
            expectedLog += d.toHex() + '\n';
        }
        // Waits for the log to reach its full length before reading it, since the device may still
        // be writing.
        QTRY_COMPARE(QFile(log).size(), qint64(expectedLog.size()));
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), expectedLog);

        // Standard output: one line per datagram with its length and sender; no password.
        QTRY_VERIFY(device.output().contains("received 14 bytes"));
        const QByteArray out = device.output();
        const QByteArray ip = to.toLatin1();
        // Each line reads: device address, "received", length, sender address and port, then the
        // printable datagram.
        QVERIFY(out.contains(ip + " received 21 bytes from " + ip +
                             ":5003: " + R"({"Command": "config"})"));
        QVERIFY(out.contains(
            QByteArray("received ") + QByteArray::number(command.size()) + " bytes from " + ip +
            ":5003: " + R"({"Command": "config", "Baud": 9600, "WiFiPass": "******", )"));
        // Neither the password just sent nor wifi-secret may appear anywhere in the output.
        QVERIFY(!out.contains("pw-not-shown"));
        QVERIFY(!out.contains("wifi-secret"));

        // A terminated device is expected to exit normally with code 0 and a final "stopped" line.
        device.process().terminate();
        QTRY_COMPARE(device.process().state(), QProcess::NotRunning);
        QCOMPARE(device.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(device.process().exitCode(), 0);
        QVERIFY(device.output().endsWith("stopped\n"));
    }

    void severalAddressesShareOneIdAndReplyPort() {
        SKIP_UNDER_WINE();
        const QString first = loopback(2);
        const QString second = loopback(3);
        // One process serves two addresses, shares one id, and sends answers to port 5013 instead
        // of 5003.
        DeviceRun device(
            args({"--unicast-only", "--id", "TWIN", "--reply-port", "5013", first, second}));
        QVERIFY(device.waitUntilListening(2));
        Peer peer(first, 5013);
        QVERIFY(peer.bound());
        // Queries from another port of the same address: answers go to the reply port all the
        // same, never to the source port.
        Peer sender(first, 0);
        QVERIFY(sender.bound());

        sender.send(query, first);
        sender.send(query, second);
        std::set<std::pair<QString, std::string>> answers;
        // Answers may arrive in either order, so they are collected in a set. Each address answers
        // from itself, with its own LocalIP.
        for (int i = 0; i < 2; ++i) {
            const QNetworkDatagram answer = peer.next();
            QVERIFY(answer.isValid());
            const Json record = parse(answer.data());
            QCOMPARE(record.at("DevID"), Json("TWIN"));
            answers.insert(
                {answer.senderAddress().toString(), record.at("LocalIP").get<std::string>()});
        }
        const std::set<std::pair<QString, std::string>> expected = {{first, first.toStdString()},
                                                                    {second, second.toStdString()}};
        QCOMPARE(answers, expected);
        // Nothing went back to the sending port.
        QVERIFY(!sender.socket().hasPendingDatagrams());
    }

    void broadcastQueryReachesEveryDevice() {
        SKIP_UNDER_WINE();
        // A free port of its own, so that no other program's devices, another run's included,
        // take this broadcast.
        const QString first = loopback(4);
        const QString second = loopback(5);
        const quint16 port = freePort(first);
        QVERIFY(port != 0);
        // Without --unicast-only, the devices on the chosen port also receive broadcast datagrams.
        DeviceRun device(args({"--port", QString::number(port), first, second}));
        QVERIFY(device.waitUntilListening(2));
        Peer peer(first);
        QVERIFY(peer.bound());

        // Both devices answer from the free port to the peer's port 5003, each with the default id
        // of its own address.
        peer.send(query, QStringLiteral("255.255.255.255"), port);
        std::set<std::string> ids;
        for (int i = 0; i < 2; ++i) {
            const QNetworkDatagram answer = peer.next();
            QVERIFY(answer.isValid());
            QCOMPARE(answer.senderPort(), port);
            ids.insert(parse(answer.data()).at("DevID").get<std::string>());
        }
        QCOMPARE(ids, (std::set<std::string>{vdev::defaultDevId(first.toStdString()),
                                             vdev::defaultDevId(second.toStdString())}));
        // The output line marks a datagram that arrived by broadcast.
        QTRY_VERIFY(device.output().contains("received 21 bytes from " + first.toLatin1() +
                                             ":5003 (broadcast)"));
    }

    void recordFromFileIsAnsweredAsWritten() {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("record.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file has its own layout, an escaped non-ASCII character, an integer DHCP and an
        // array.
        file.write("{\n  \"DevID\": \"FILE-1\",\n  \"DevType\": \"X-\\u00e9\",\n  \"WorkMode\": "
                   "\"UDPServer\",\n  \"DHCP\": 1,\n  \"Custom\": [1, 2]\n}\n");
        file.close();
        const QString to = loopback(1);
        DeviceRun device(args({"--unicast-only", "--record", file.fileName(), to}));
        QVERIFY(device.waitUntilListening(1));
        Peer peer(to);
        QVERIFY(peer.bound());

        peer.send(query, to);
        const QNetworkDatagram answer = peer.next();
        QVERIFY(answer.isValid());
        // The answer keeps the file's keys, order and values, the escape included, in the device's
        // wire layout. No built-in keys are added.
        QCOMPARE(answer.data(),
                 QByteArray(R"({"DevID": "FILE-1", "DevType": "X-\u00e9", )"
                            R"("WorkMode": "UDPServer", "DHCP": 1, "Custom": [1, 2]})"));
    }

    void commandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");

        // Help exits with 0, command-line errors with 2, and failures while starting, such as an
        // unreadable record or a non-local address, with 1.
        QTest::newRow("help") << args({"--help"}) << 0;
        QTest::newRow("no address") << args({"--mode", "MQTT"}) << 2;
        QTest::newRow("unknown mode") << args({"--mode", "TCP", "127.0.0.42"}) << 2;
        QTest::newRow("bad address") << args({"127.0.0.300"}) << 2;
        QTest::newRow("bad reply port") << args({"--reply-port", "0", "127.0.0.42"}) << 2;
        QTest::newRow("missing value") << args({"127.0.0.42", "--id"}) << 2;
        QTest::newRow("unknown option") << args({"--fast", "127.0.0.42"}) << 2;
        QTest::newRow("unreadable record")
            << args({"--record", "/nonexistent/record.json", "127.0.0.42"}) << 1;
        QTest::newRow("address not local") << args({"--unicast-only", "192.0.2.123"}) << 1;
    }

    void commandLine() {
        // Only the address-not-local row is skipped under Wine; the other rows run there.
        if (std::strcmp(QTest::currentDataTag(), "address not local") == 0)
            SKIP_UNDER_WINE();
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QProcess process;
        process.start(QStringLiteral(SNC_DEVICE_BINARY), arguments);
        // Waits for the process to end by itself.
        QTRY_COMPARE(process.state(), QProcess::NotRunning);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        const QByteArray usage = "usage: serial-net-device";
        // Help prints usage on standard output, and errors with code 2 print it on standard error.
        // Failures with code 1 print a message on standard output, prefixed with the program name.
        if (exitCode == 0) {
            QVERIFY(process.readAllStandardOutput().startsWith(usage));
        } else if (exitCode == 2) {
            QVERIFY(process.readAllStandardError().contains(usage));
        } else {
            QVERIFY(process.readAllStandardOutput().startsWith("serial-net-device: "));
        }
    }
};

QTEST_GUILESS_MAIN(TestDevice)
#include "test_device.moc"
