// The enable rules of the form: which fields the work mode, the registration option and the
// six feature check boxes switch on and off.

#include "form/fields.h"
#include "form/form.h"
#include "protocol/diag.h"
#include "protocol/workmodes.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// Registration options that send no user-defined packet.
constexpr std::array<std::string_view, 3> regPkgWithoutDefine = {"None", "SendMACOnconnected",
                                                                 "SendMACBeforeEveryPkg"};

// The state comes from CheckVar, so it is only 0 or 1. DiffersFrom1 and Equals0 therefore both
// hold exactly when the box is unchecked.
enum class Test { Equals1, DiffersFrom1, Equals0 };

// When the test holds, every name in disableWhenTrue is disabled; otherwise every name in
// enableOtherwise is enabled. A name in only the first list stays disabled either way.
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
// An unchecked box disables all four WiFi fields. A checked one enables three of them and leaves
// devWiFiIp as it is.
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

// Example: devGroupEnableCheck unchecked gives state 0, so Equals0 holds and both group fields are
// disabled. Checked gives state 1, so both are enabled.
void apply(const form::Fields& fields, const CheckRule& rule) {
    const int state = fields.check(rule.box).get();
    const bool holds = rule.test == Test::Equals1        ? state == 1
                       : rule.test == Test::DiffersFrom1 ? state != 1
                                                         : state == 0;
    // The fixed five-slot arrays are padded with empty names, which are skipped.
    for (std::string_view name : holds ? rule.disableWhenTrue : rule.enableOtherwise)
        if (!name.empty())
            fields.setEnabled(name, !holds);
}

} // namespace

// Enables each mode field that the shown work mode lists in enables and disables every other one.
// A mode name that findWorkMode does not know prints a line and leaves every state unchanged.
void form::Form::devWorkModeChange() {
    const std::string name = fields().choice("devWorkMode").text().toStdString();
    const protocol::WorkMode* mode = protocol::findWorkMode(name);
    if (!mode) {
        diag::line("error");
        return;
    }
    for (std::string_view field : protocol::modeFields())
        fields().setEnabled(field, std::find(mode->enables.begin(), mode->enables.end(), field) !=
                                       mode->enables.end());
    // Ends with the remote host and port showing the broker's address and port 1883, both disabled
    // so the user cannot change them.
    if (mode->brokerRemote) {
        // The cloud mode always talks to the maker's broker.
        fields().setEnabled("devRemoteIP", true);
        fields().setEnabled("devRemotePort", true);
        fields().text("devRemoteIP").set(QStringLiteral(SNC_BROKER_HOST));
        fields().text("devRemotePort").set(QStringLiteral("1883"));
        fields().setEnabled("devRemoteIP", false);
        fields().setEnabled("devRemotePort", false);
    }
}

// The user-defined packet field stays enabled for every other option, including an empty or
// unknown text.
void form::Form::devRegPkgModeChange() {
    const std::string option = fields().choice("devRegPkg").text().toStdString();
    bool define = true;
    for (std::string_view without : regPkgWithoutDefine)
        if (option == without)
            define = false;
    fields().setEnabled("devRegPkgDefine", define);
}

void form::Form::checkDevDhcpEnableChanged() {
    apply(fields(), dhcpRule);
}
void form::Form::checkDevWiFiEnableChanged() {
    apply(fields(), wifiRule);
}
void form::Form::checkDevModemEnableChanged() {
    apply(fields(), modemRule);
}
void form::Form::checkDevNetHeartBitEnableChanged() {
    apply(fields(), netHeartBitRule);
}
void form::Form::checkDevSerialHeartBitEnableChanged() {
    apply(fields(), serialHeartBitRule);
}
void form::Form::checkDevGroupEnableChanged() {
    apply(fields(), groupRule);
}

// The fill calls this as its last step so the enabled states match the values just written. Where
// two rules name the same field, the one run later decides its state.
void form::Form::enableStateRefresh() {
    devWorkModeChange();
    devRegPkgModeChange();
    checkDevDhcpEnableChanged();
    checkDevWiFiEnableChanged();
    checkDevModemEnableChanged();
    checkDevNetHeartBitEnableChanged();
    checkDevSerialHeartBitEnableChanged();
    checkDevGroupEnableChanged();
}
