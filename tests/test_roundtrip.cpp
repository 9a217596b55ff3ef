// Fill, command and the virtual device read one description of the work modes: a record shown,
// written back to a device and shown again must give the same command; and the form, which binds
// widgets to the configuration, must give the configuration's bytes.
#include "config/deviceconfig.h"
#include "form/form.h"
#include "protocol/workmodes.h"
#include "support.h"
#include "tools/virtualdevice_core.h"

#include <set>

namespace {
// The form alone, in a bare widget: no window, no adapter, no socket.
struct BareForm {
    BoxRecorder boxes;
    QWidget host;
    QWidget* main = new QWidget(&host);
    QWidget* extended = new QWidget(&host);
    form::Form form{main, extended, &host};
};
} // namespace

class RoundTripTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void fillCommandApplyFillCommand_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("type");
        for (const protocol::WorkMode& mode : protocol::workModes())
            for (const char* type : {"SNC-100", "SNC-100-WiFi", "SNC-100-LTE", "SNC-100-WiFi-LTE"})
                QTest::addRow("%s %s", std::string(mode.name).c_str(), type)
                    << QString::fromUtf8(mode.name.data(), qsizetype(mode.name.size()))
                    << QString::fromLatin1(type);
    }
    void fillCommandApplyFillCommand() {
        QFETCH(QString, mode);
        QFETCH(QString, type);
        vdev::Device device;
        device.address = "198.18.7.20";
        device.initial =
            vdev::builtInRecord("RT-1", device.address, mode.toStdString(), type.toStdString());
        device.record = device.initial;

        config::DeviceConfig shown;
        const config::FillResult fill = shown.fill(device.record);
        QVERIFY(!fill.failure);
        QVERIFY(shown.fillComplete());
        const config::CommandResult first = shown.command();
        QVERIFY(first.text);
        vdev::handleDatagram(device, *first.text);

        config::DeviceConfig again;
        again.fill(device.record);
        QVERIFY(again.fillComplete());
        const config::CommandResult second = again.command();
        QVERIFY(second.text);
        QCOMPARE(QByteArray::fromStdString(*second.text), QByteArray::fromStdString(*first.text));

        // The form shows the same record through its widgets and reads the same bytes back.
        DiagCapture quiet;
        BareForm f;
        QVERIFY(!f.form.showRecord(device.record));
        QVERIFY(f.form.fillComplete());
        const config::CommandResult fromForm = f.form.configCommand();
        QVERIFY(fromForm.text);
        QCOMPARE(QByteArray::fromStdString(*fromForm.text),
                 QByteArray::fromStdString(*second.text));
        QVERIFY(f.boxes.boxes.isEmpty());
    }

    // Each mode's fill shows every key its command sends, and nothing else.
    void fillShowsEveryKeyTheCommandSends() {
        for (const protocol::WorkMode& mode : protocol::workModes()) {
            std::multiset<std::string_view> sent, shown;
            for (const protocol::MessageKey& k : mode.keys)
                sent.insert(k.key);
            for (const protocol::FillStep& step : protocol::fillSteps(mode))
                if (step.op == protocol::FillOp::Write ||
                    step.op == protocol::FillOp::OptionalWrite)
                    shown.insert(step.key);
            QVERIFY2(sent == shown, std::string(mode.name).c_str());
        }
    }
};

QTEST_MAIN(RoundTripTest)
#include "test_roundtrip.moc"
