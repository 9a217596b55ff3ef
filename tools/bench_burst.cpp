// Measures how the window takes a burst of device answers: how long until every device is
// listed, and the longest time the event loop was kept from running other work.
// Usage: snc-bench-burst [DEVICES] > /dev/null   (results go to standard error)
#include "app/window.h"
#include "discovery/netcards.h"
#include "protocol/json.h"
#include "tools/virtualdevice_core.h"

#include "devicelist/devicelistview.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTimer>

#include <QAbstractItemView>
#include <QUdpSocket>

#include <cstdio>
#include <thread>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const int devices = argc > 1 ? std::atoi(argv[1]) : 500;
    const QString toolIp = QStringLiteral("127.0.0.77");
    discovery::interfaceSource() = [&] {
        return std::vector<discovery::NetInterface>{
            {"lo", {{discovery::InterfaceAddress::Family::IPv4, toolIp.toStdString()}}}};
    };
    window w;
    w.show();

    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
        if (w.twDevList->model()->rowCount() >= devices)
            app.quit();
    });
    QTimer::singleShot(30000, &app, &QApplication::quit);

    std::thread sender([&] {
        QUdpSocket socket;
        socket.bind(QHostAddress(QStringLiteral("127.0.0.78")), 0);
        for (int i = 0; i < devices; ++i) {
            const protocol::Json record = vdev::builtInRecord("BENCH-" + std::to_string(i),
                                                              "127.0.0.78", "UDPServer", "SNC-100");
            const std::string text = protocol::writeJson(record);
            socket.writeDatagram(text.data(), qint64(text.size()), QHostAddress(toolIp), 5003);
        }
    });
    clock.start();
    ticker.start(1);
    app.exec();
    sender.join();
    std::fprintf(stderr, "devices %d listed %d in %.1f ms, longest event-loop gap %.1f ms\n",
                 devices, w.twDevList->model()->rowCount(), double(clock.nsecsElapsed()) / 1e6,
                 double(longestGap) / 1e6);
    return w.twDevList->model()->rowCount() == devices ? 0 : 1;
}
