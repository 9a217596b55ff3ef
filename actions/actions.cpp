// The four device actions: each sends at most one datagram to the topmost selected device.
#include "actions/actions.h"
#include "widgets/messagebox.h"

#include "devicelist/devicelist.h"
#include "discovery/udpsearch.h"
#include "form/form.h"
#include "protocol/diag.h"
#include "protocol/messages.h"

#include <exception>
#include <stdexcept>

namespace {

class ActionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

const QString versionHint =
    QStringLiteral("，V3.0以后的版本才具备升级功能，如需升级到最新版本，请将主次版本号均输入“0”");

std::int64_t readVersion(const QString& text) {
    if (const auto value = protocol::parseVersion(text.toStdString()))
        return *value;
    throw ActionError("version is no integer");
}

// Destination of a command for the device shown in the list under `id`: its address, port 5002.
Address destination(SearchDevice* endpoint, const devicelist::DeviceList& devices,
                    const std::optional<std::string>& id, std::uint16_t remotePort) {
    if (!endpoint)
        throw ActionError("no endpoint: choose an adapter");
    if (!id)
        throw ActionError("no device selected");
    const std::optional<Address> from = devices.registry().address(*id);
    if (!from)
        throw ActionError("no record for device " + *id);
    return {from->ip, remotePort};
}

} // namespace

namespace actions {

DeviceActions::DeviceActions(form::Form& form, devicelist::DeviceList& devices, Endpoint endpoint,
                             std::uint16_t remotePort)
    : form(form), devices(devices), endpoint(std::move(endpoint)), netRemotePort(remotePort) {}

void DeviceActions::sendSimpleCommand(const char* line, const std::string& command) {
    try {
        diag::line(line);
        SearchDevice* netObj = endpoint();
        const Address to = destination(netObj, devices, devices.topmostSelectedId(), netRemotePort);
        netObj->send(command, to);
    } catch (const std::exception& e) {
        diag::line(std::string(line) + " failed: " + e.what());
    }
}

void DeviceActions::btWriteConfig() {
    try {
        diag::line("write config");
        const auto id = devices.topmostSelectedId();
        if (!id)
            return;
        SearchDevice* netObj = endpoint();
        if (!netObj)
            throw ActionError("no endpoint: choose an adapter");
        // The form must show the device that receives it: a MAC or static IP meant for one
        // device must never reach another.
        if (form.fields().text("devID").get().toStdString() != *id) {
            diag::line("write config refused: the form does not show device " + *id);
            messagebox::information(
                form.dialogParent(), QStringLiteral("错误"),
                QStringLiteral("参数区显示的不是所选设备的参数，请先在设备列表中点击该设备"));
            return;
        }
        // Fields a failed fill did not reach still show the device shown before.
        if (!form.fillComplete()) {
            diag::line("write config refused: the parameters of device " + *id +
                       " were not read completely");
            messagebox::information(
                form.dialogParent(), QStringLiteral("错误"),
                QStringLiteral("该设备的参数读取不完整，为避免写入错误的参数，已取消写入"));
            return;
        }
        const std::string command = form.devGetParama();
        const Address to = destination(netObj, devices, id, netRemotePort);
        netObj->send(command, to);
    } catch (const std::exception& e) {
        diag::line(std::string("write config failed: ") + e.what());
    }
}

void DeviceActions::btRestart() {
    sendSimpleCommand("restart", protocol::restartCommand());
}

void DeviceActions::btFactoryReset() {
    sendSimpleCommand("factory reset", protocol::factoryResetCommand());
}

void DeviceActions::btUpgrade() {
    form::TextVar* major = nullptr;
    form::TextVar* minor = nullptr;
    try {
        diag::line("fireware upgrade");
        const auto id = devices.topmostSelectedId();
        if (!id)
            return;
        major = &form.fields().text("devUpgradeMajorVersion");
        minor = &form.fields().text("devUpgradeMinorVersion");
        const std::int64_t m = readVersion(major->get());
        const std::int64_t n = readVersion(minor->get());
        if (protocol::upgradeRefused(m)) {
            major->set(QStringLiteral("0"));
            minor->set(QStringLiteral("0"));
            diag::line("请输入正确的版本号");
            messagebox::information(form.dialogParent(), QStringLiteral("错误"),
                                    QStringLiteral("请输入正确的版本号") + versionHint);
            return;
        }
        diag::line("{'Command': 'update', 'MajorVersion': " + std::to_string(m) +
                   ", 'MinorVersion': " + std::to_string(n) + '}');
        SearchDevice* netObj = endpoint();
        const Address to = destination(netObj, devices, id, netRemotePort);
        netObj->send(protocol::upgradeCommand(m, n), to);
    } catch (const std::exception& e) {
        diag::line(std::string("fireware upgrade failed: ") + e.what());
        if (!major || !minor)
            return;
        major->set(QStringLiteral("0"));
        minor->set(QStringLiteral("0"));
        diag::line("请输入正确的主从版本号");
        messagebox::information(form.dialogParent(), QStringLiteral("错误"),
                                QStringLiteral("请输入正确的主从版本号") + versionHint);
    }
}

} // namespace actions
