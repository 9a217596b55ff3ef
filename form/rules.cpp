// The enable rules of the form: which fields the work mode, the registration option and the
// six feature check boxes switch on and off.

#include "app/window.h"
#include "form/fields.h"
#include "protocol/diag.h"

#include <array>
#include <string_view>

namespace {

enum Cell : char { E = 'E', D = 'D' };

// The fields the work mode decides, in the column order of the table below.
constexpr std::array<std::string_view, 12> workModeFields = {
    "devRawOnlyEnableCheck", "devCloudUser",    "devCloudPass",
    "devRemoteIP",           "devRemotePort",   "devSerialRespTimeOut",
    "devTCPSeverNo",         "devNetHeartbit",  "devNetHeartbitEnableCheck",
    "devNetHeartbitCycle",   "devRegPkgDefine", "devRegPkg"};

struct WorkModeRow {
    std::string_view mode;
    std::array<Cell, 12> cells;
};

// TCPClient disables the response time-out like every other mode whose command does not carry
// it (the cloud mode is the one exception the devices expect).
constexpr std::array<WorkModeRow, 12> workModeTable = {{
    //                     raw user pass rIP rPort resp clients hb hbOn hbCyc regDef reg
    {"VornCloud", {E, E, E, D, D, E, D, D, D, D, D, D}},
    {"TCPServer", {D, D, D, D, D, D, E, D, D, D, D, D}},
    {"TCPClient", {D, D, D, E, E, D, D, E, E, E, E, E}},
    {"UDPServer", {D, D, D, E, E, D, D, D, D, D, D, D}},
    {"UDPClient", {D, D, D, E, E, D, D, E, E, E, E, E}},
    {"HTTPClient", {D, D, D, E, E, E, D, D, D, D, D, D}},
    {"VSPD", {D, E, E, E, E, D, D, D, D, D, D, D}},
    {"ModbusTCP->RTU", {D, D, D, D, D, E, D, D, D, D, D, D}},
    {"ModbusTCP->ASCII", {D, D, D, D, D, E, D, D, D, D, D, D}},
    {"ModbusRTU->TCP", {D, D, D, E, E, E, D, D, D, D, D, D}},
    {"ModbusASCII->TCP", {D, D, D, E, E, E, D, D, D, D, D, D}},
    {"MQTT", {D, E, E, E, E, D, D, D, D, D, D, D}},
}};

// Registration options that send no user-defined packet.
constexpr std::array<std::string_view, 3> regPkgWithoutDefine = {"None", "SendMACOnconnected",
                                                                 "SendMACBeforeEveryPkg"};

enum class Test { Equals1, DiffersFrom1, Equals0 };

struct CheckRule {
    std::string_view box;
    Test test;
    std::array<std::string_view, 5> disableWhenTrue; // empty names end the lists
    std::array<std::string_view, 5> enableOtherwise;
};

// Fields that show what the device reports (devWiFiIp, devModemIp, devModemIMEI) are only
// ever disabled here.
constexpr CheckRule dhcpRule{"devDhcpEnableCheck",
                             Test::Equals1,
                             {"devLocalIP", "devGatewayIP", "devNetMask"},
                             {"devLocalIP", "devGatewayIP", "devNetMask"}};
constexpr CheckRule wifiRule{"devWiFiEnableCheck",
                             Test::DiffersFrom1,
                             {"devWiFiIp", "devWiFiMode", "devWiFiSsid", "devWiFiPassword"},
                             {"devWiFiMode", "devWiFiSsid", "devWiFiPassword"}};
constexpr CheckRule modemRule{
    "devModemEnableCheck",
    Test::DiffersFrom1,
    {"devModemIp", "devModemUser", "devModemPassword", "devAPN", "devModemIMEI"},
    {"devModemUser", "devModemPassword", "devAPN"}};
constexpr CheckRule netHeartBitRule{"devNetHeartbitEnableCheck",
                                    Test::DiffersFrom1,
                                    {"devNetHeartbit", "devNetHeartbitCycle"},
                                    {"devNetHeartbit", "devNetHeartbitCycle"}};
constexpr CheckRule serialHeartBitRule{"devSerialHeartbitEnableCheck",
                                       Test::DiffersFrom1,
                                       {"devSerialHeartbit", "devSerialHeartbitPerield"},
                                       {"devSerialHeartbit", "devSerialHeartbitPerield"}};
constexpr CheckRule groupRule{"devGroupEnableCheck",
                              Test::Equals0,
                              {"devLocalGroup", "devRemoteGroup"},
                              {"devLocalGroup", "devRemoteGroup"}};

void apply(const form::Fields& fields, const CheckRule& rule) {
    const int state = fields.check(rule.box).get();
    const bool holds = rule.test == Test::Equals1        ? state == 1
                       : rule.test == Test::DiffersFrom1 ? state != 1
                                                         : state == 0;
    for (std::string_view name : holds ? rule.disableWhenTrue : rule.enableOtherwise)
        if (!name.empty())
            fields.setEnabled(name, !holds);
}

} // namespace

void window::devWorkModeChange(int) {
    const std::string mode = fields().choice("devWorkMode").text().toStdString();
    const WorkModeRow* row = nullptr;
    for (const WorkModeRow& r : workModeTable)
        if (r.mode == mode)
            row = &r;
    if (!row) {
        diag::line("error");
        return;
    }
    for (std::size_t i = 0; i < workModeFields.size(); ++i)
        fields().setEnabled(workModeFields[i], row->cells[i] == E);
    if (row->mode == "VornCloud") {
        // The cloud mode always talks to the maker's broker.
        fields().setEnabled("devRemoteIP", true);
        fields().setEnabled("devRemotePort", true);
        fields().text("devRemoteIP").set(QStringLiteral(SNC_BROKER_HOST));
        fields().text("devRemotePort").set(QStringLiteral("1883"));
        fields().setEnabled("devRemoteIP", false);
        fields().setEnabled("devRemotePort", false);
    }
}

void window::devRegPkgModeChange(int) {
    const std::string option = fields().choice("devRegPkg").text().toStdString();
    bool define = true;
    for (std::string_view without : regPkgWithoutDefine)
        if (option == without)
            define = false;
    fields().setEnabled("devRegPkgDefine", define);
}

void window::checkDevDhcpEnableChanged() {
    apply(fields(), dhcpRule);
}
void window::checkDevWiFiEnableChanged() {
    apply(fields(), wifiRule);
}
void window::checkDevModemEnableChanged() {
    apply(fields(), modemRule);
}
void window::checkDevNetHeartBitEnableChanged() {
    apply(fields(), netHeartBitRule);
}
void window::checkDevSerialHeartBitEnableChanged() {
    apply(fields(), serialHeartBitRule);
}
void window::checkDevGroupEnableChanged() {
    apply(fields(), groupRule);
}

void window::enableStateRefresh() {
    devWorkModeChange();
    devRegPkgModeChange();
    checkDevDhcpEnableChanged();
    checkDevWiFiEnableChanged();
    checkDevModemEnableChanged();
    checkDevNetHeartBitEnableChanged();
    checkDevSerialHeartBitEnableChanged();
    checkDevGroupEnableChanged();
}
