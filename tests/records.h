/*
 * Builds the device records the window tests hand to the tool: udpServerRecord gives a full record
 * whose ID and device type the caller chooses, and bytes turns any record into the JSON text a
 * fake device sends as one datagram.
 */
#pragma once

// Device records used as fixtures by the window tests.

#include "protocol/json.h"

#include <QByteArray>

#include <string>

// A complete record of a device in work mode "UDPServer" without WiFi or modem.
inline protocol::Json udpServerRecord(const std::string& id, const std::string& type = "SNC-100") {
    // Tests compare writes of this record with fixed bytes and derive lengths from it, so changing
    // a value or adding a member here changes what those tests expect.
    return protocol::Json{{"DevID", id},
                          {"MACAddr", "02:00:00:00:00:0a"},
                          {"SoftVer", "V3.1"},
                          {"HardVer", "H1.0"},
                          {"DevType", type},
                          {"DHCP", false},
                          {"WorkMode", "UDPServer"},
                          {"DNS", "198.18.0.254"},
                          {"LocalIP", "198.18.0.11"},
                          {"LocalPort", 8000},
                          {"Gateway", "198.18.0.254"},
                          {"NetMask", "255.255.255.0"},
                          {"RemoteHost", "198.18.0.1"},
                          {"RemotePort", 9000},
                          {"Baud", 115200},
                          {"DataBit", 8},
                          {"StopBit", 1},
                          {"Parity", "None"},
                          {"Flowctrl", "None"},
                          {"ByteTimeout", 4},
                          {"SerialHeartBitEnable", false},
                          {"SerialHeartBit", ""},
                          {"SerialHeartBitCycle", 1000},
                          {"SerialIdleReboot", 0},
                          {"NetIdleReboot", 0}};
}

// The size of this text is the answer length that the 2048-byte limit test computes from.
inline QByteArray bytes(const protocol::Json& record) {
    return QByteArray::fromStdString(protocol::writeJson(record));
}
