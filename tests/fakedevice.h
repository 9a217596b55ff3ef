#pragma once

// A scripted device on loopback for window tests: it sends records to the tool's port from a
// source port of its own choosing and reads what the tool sends to its port 5002.

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

class FakeDevice {
  public:
    // Listens on (ip, 5002); records are sent from (ip, sourcePort).
    FakeDevice(const QString& ip, quint16 sourcePort = 0) : ip(ip) {
        listening.bind(QHostAddress(ip), 5002,
                       QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
        sending.bind(QHostAddress(ip), sourcePort);
    }
    bool ready() const {
        return listening.state() == QAbstractSocket::BoundState &&
               sending.state() == QAbstractSocket::BoundState;
    }
    void sendTo(const QString& toolIp, const QByteArray& bytes) {
        sending.writeDatagram(bytes, QHostAddress(toolIp), 5003);
    }
    // Datagrams the tool sent to this device so far. Loopback delivery completes inside the
    // sender's sendto, so what was sent before this call is already here.
    QList<QByteArray> received() {
        QList<QByteArray> out;
        while (listening.hasPendingDatagrams())
            out.append(listening.receiveDatagram().data());
        return out;
    }
    quint16 sourcePort() const { return sending.localPort(); }

    QString ip;

  private:
    QUdpSocket listening;
    QUdpSocket sending;
};
