/*
 * Builds JSON device records for the form tests, shaped as a device reports them. record() starts
 * from basic(), which holds the same 25 keys with only the work mode and device type varying.
 * addMode then adds the keys chosen by the "WorkMode" value, and addWiFi and addModem add those
 * chosen by words in the type. Every helper edits one Json in place, so addMode must run after
 * basic() has stored the mode.
 */
#pragma once

// Device records for the fill and command tests: every key of the 25 basic ones, plus the keys
// of a work mode and of a device type.

#include "protocol/json.h"

#include <string>

namespace formrecords {

using protocol::Json;

// The mode and type are stored unchecked and every other value is fixed, so two records differ
// only in those two keys and in what they pull in.
inline Json basic(const std::string& mode, const std::string& type) {
    return Json{{"DevID", "D-0001"},
                {"MACAddr", "AA:BB:CC:DD:EE:01"},
                {"SoftVer", "1.2"},
                {"HardVer", "3.4"},
                {"DevType", type},
                {"DHCP", false},
                {"WorkMode", mode},
                {"DNS", "8.8.8.8"},
                {"LocalIP", "192.168.1.50"},
                {"LocalPort", 5000},
                {"Gateway", "192.168.1.1"},
                {"NetMask", "255.255.255.0"},
                {"RemoteHost", "10.1.1.1"},
                {"RemotePort", 6000},
                {"Baud", 9600},
                {"DataBit", 8},
                {"StopBit", 1},
                {"Parity", "Even"},
                {"Flowctrl", "None"},
                {"ByteTimeout", 4},
                {"SerialHeartBitEnable", false},
                {"SerialHeartBit", "AA bb 01"},
                {"SerialHeartBitCycle", 1000},
                {"SerialIdleReboot", 300},
                {"NetIdleReboot", 600}};
}

inline void addWiFi(Json& r) {
    r["WiFiEnable"] = true;
    r["WiFiMode"] = "AccessPoint";
    r["WiFiSsid"] = "plant-7";
    r["WiFiPass"] = "wifi-secret";
    r["WiFiIP"] = "192.168.4.1";
}

inline void addModem(Json& r) {
    r["ModemEnable"] = true;
    r["ModemAPN"] = "internet";
    r["ModemUser"] = "apn-user";
    r["ModemPass"] = "modem-secret";
    r["ModemIP"] = "10.64.0.9";
    r["ModemIMEI"] = "356938035643809";
    r["ICCID"] = "8986001234567890123";
}

// The keys of each work mode.
inline void addMode(Json& r) {
    // get<std::string>() needs "WorkMode" to be present and to hold a string, which basic()
    // ensures.
    const std::string mode = r["WorkMode"].get<std::string>();
    // The cloud and VSPD modes share the user, password and group keys; only the cloud mode also
    // gets "RawOnly".
    if (mode == "VornCloud" || mode == "VSPD") {
        r["UserName"] = "cloud-user";
        r["Password"] = "cloud-secret";
        if (mode == "VornCloud")
            r["RawOnly"] = true;
        r["GroupEnable"] = false;
        r["LocalGroup"] = "G1";
        r["RemoteGroup"] = "G2";
    } else if (mode == "TCPClient") {
        r["NetHeartBitEnable"] = false;
        r["NetHeartBit"] = "0A 0B";
        r["NetHeartBitCycle"] = 30000;
        r["RegPkgOPT"] = "SendUserDefineOnconnected";
        r["RegPkgDefine"] = "C0 FF EE";
    } else if (mode == "TCPServer") {
        r["ClientNO"] = 4;
    } else if (mode == "HTTPClient") {
        r["RespTimeout"] = 2500;
        r["HttpMethod"] = "POST";
        r["HttpHeaderDel"] = true;
        r["HttpHeader"] = "X-Id: 1";
        r["HttpUrl"] = "http://example.org/in";
    } else if (mode.rfind("Modbus", 0) == 0) {
        r["RespTimeout"] = 700;
    } else if (mode == "MQTT") {
        r["CleanSession"] = true;
        r["KeepAlive"] = 120;
        r["PubTopic"] = "up";
        r["PubQOS"] = "QOS1";
        r["PubRetain"] = false;
        r["SubTopic"] = "down";
        r["SubQOS"] = "QOS2";
        r["WillTopic"] = "will";
        r["WillQOS"] = "QOS0";
        r["WillRetain"] = true;
        r["WillMsg"] = "gone";
        // MQTT writes the same "UserName" and "Password" keys as the cloud branch, with its own
        // values. Modes not named in any branch, such as the UDP ones, get no extra keys.
        r["UserName"] = "mqtt-user";
        r["Password"] = "mqtt-secret";
    }
}

// A whole record as a device of this mode and type sends it.
inline Json record(const std::string& mode, const std::string& type) {
    // The type checks are substring searches. A type text containing both "WiFi" and "LTE" gets
    // both key sets, and one containing none of the words gets neither.
    Json r = basic(mode, type);
    addMode(r);
    if (type.find("WiFi") != std::string::npos)
        addWiFi(r);
    if (type.find("GPRS") != std::string::npos || type.find("LTE") != std::string::npos ||
        type.find("CAT") != std::string::npos)
        addModem(r);
    return r;
}

} // namespace formrecords
