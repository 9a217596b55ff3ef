// Fill, command and the virtual device read one description of the work modes: a record shown,
// written back to a device and shown again must give the same command.
#include "protocol/workmodes.h"
#include "test_form_support.h"
#include "tools/virtualdevice_core.h"

#include <set>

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

        DiagCapture quiet;
        FormFixture f;
        f.w.devUpdateParama(device.record);
        QVERIFY(f.w.fields().fillComplete);
        const std::string first = f.w.devGetParama();
        vdev::handleDatagram(device, first);

        FormFixture again;
        again.w.devUpdateParama(device.record);
        QVERIFY(again.w.fields().fillComplete);
        QCOMPARE(QByteArray::fromStdString(again.w.devGetParama()),
                 QByteArray::fromStdString(first));
        QVERIFY(f.boxes.boxes.isEmpty() && again.boxes.boxes.isEmpty());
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
                    shown.insert(step.name);
            QVERIFY2(sent == shown, std::string(mode.name).c_str());
        }
    }
};

QTEST_MAIN(RoundTripTest)
#include "test_roundtrip.moc"
