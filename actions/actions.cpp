// The four device actions: each sends at most one datagram to the topmost selected device.
#include "actions/actions.h"
#include "widgets/messagebox.h"

#include "devicelist/devicelist.h"
#include "discovery/udpsearch.h"
#include "form/catalogue.h"
#include "form/form.h"
#include "protocol/diag.h"
#include "protocol/messages.h"

#include <exception>
#include <stdexcept>
#include <system_error>

namespace {

using actions::Outcome;
using Result = Outcome::Result;

// A reason not to send, with the line's text for it.
class ActionError : public std::runtime_error {
  public:
    ActionError(Result result, const std::string& what)
        : std::runtime_error(what), result(result) {}
    Result result;
};

// Records in `out` why a failure ended the action.
void failed(Outcome& out, const std::exception& e) {
    if (const auto* action = dynamic_cast<const ActionError*>(&e)) {
        out.result = action->result;
    } else {
        out.result =
            dynamic_cast<const std::system_error*>(&e) ? Result::SendFailed : Result::Failed;
        out.detail = e.what();
    }
}

const QString versionHint =
    QStringLiteral("，V3.0以后的版本才具备升级功能，如需升级到最新版本，请将主次版本号均输入“0”");

std::int64_t readVersion(const QString& text) {
    if (const auto value = protocol::parseVersion(text.toStdString()))
        return *value;
    throw ActionError(Result::VersionInvalid, "version is no integer");
}

// Destination of a command: the address the list shows for the selected device, port 5002.
// An ID that several hosts answer for has no address the user can trust.
Address destination(SearchDevice* endpoint,
                    const std::optional<devicelist::DeviceList::Target>& target,
                    std::uint16_t remotePort) {
    if (!endpoint)
        throw ActionError(Result::NoEndpoint, "no endpoint: choose an adapter");
    if (!target)
        throw ActionError(Result::NoDevice, "no device selected");
    if (target->contested)
        throw ActionError(Result::Contested,
                          "device " + target->id + " answered from several addresses");
    return {target->ip, remotePort};
}

} // namespace

namespace actions {

DeviceActions::DeviceActions(form::Form& form, devicelist::DeviceList& devices, Endpoint endpoint,
                             std::uint16_t remotePort)
    : form(form), devices(devices), endpoint(std::move(endpoint)), netRemotePort(remotePort) {}

Outcome DeviceActions::sendSimpleCommand(Outcome::Action action, const char* line,
                                         const std::string& command) {
    Outcome out{.action = action};
    try {
        diag::line(line);
        SearchDevice* netObj = endpoint();
        const auto target = devices.selectedTarget();
        out.device = target ? target->id : std::string();
        const Address to = destination(netObj, target, netRemotePort);
        netObj->send(command, to);
    } catch (const std::exception& e) {
        diag::line(std::string(line) + " failed: " + e.what());
        failed(out, e);
    }
    return out;
}

Outcome DeviceActions::btWriteConfig() {
    Outcome out{.action = Outcome::Action::WriteConfig};
    try {
        diag::line("write config");
        const auto target = devices.selectedTarget();
        if (!target) {
            out.result = Result::NoDevice;
            return out;
        }
        const std::string* id = &target->id;
        out.device = *id;
        SearchDevice* netObj = endpoint();
        if (!netObj)
            throw ActionError(Result::NoEndpoint, "no endpoint: choose an adapter");
        // The form must show the device that receives it: a MAC or static IP meant for one
        // device must never reach another.
        if (form.configuration().text("DevID") != *id) {
            diag::line("write config refused: the form does not show device " + *id);
            messagebox::information(
                form.dialogParent(), QStringLiteral("错误"),
                QStringLiteral("参数区显示的不是所选设备的参数，请先在设备列表中点击该设备"));
            out.result = Result::OtherDevice;
            return out;
        }
        if (target->contested) {
            diag::line("write config refused: device " + *id + " answered from several addresses");
            messagebox::information(
                form.dialogParent(), QStringLiteral("错误"),
                QStringLiteral("ID %1 由多个地址应答，为避免写入其他主机，已取消写入；"
                               "请刷新设备列表，待只有一个地址应答后再写入")
                    .arg(QString::fromStdString(*id)));
            out.result = Result::Contested;
            return out;
        }
        // The form's values, passwords included, are for the host they were read from.
        if (devices.shownIp() != target->ip) {
            diag::line("write config refused: the address of device " + *id +
                       " changed after its parameters were shown");
            messagebox::information(form.dialogParent(), QStringLiteral("错误"),
                                    QStringLiteral("设备地址已变化，请重新在设备列表中点击该设备"));
            out.result = Result::AddressChanged;
            return out;
        }
        // Fields a failed fill did not reach still show the device shown before.
        if (!form.fillComplete()) {
            diag::line("write config refused: the parameters of device " + *id +
                       " were not read completely");
            messagebox::information(
                form.dialogParent(), QStringLiteral("错误"),
                QStringLiteral("该设备的参数读取不完整，为避免写入错误的参数，已取消写入"));
            out.result = Result::IncompleteFill;
            return out;
        }
        const config::CommandResult built = form.devGetParama();
        if (!built.text) {
            const config::InvalidValue& invalid = built.invalid.front();
            diag::line("write config failed: " + invalid.what);
            out.result = Result::InvalidValue;
            out.key = invalid.key;
            out.problem = invalid.problem;
            return out;
        }
        const std::string& command = *built.text;
        const Address to = destination(netObj, target, netRemotePort);
        if (answerTooLong(*id, command, out))
            return out;
        netObj->send(command, to);
        form.markWritten();
    } catch (const std::exception& e) {
        diag::line(std::string("write config failed: ") + e.what());
        failed(out, e);
    }
    return out;
}

bool DeviceActions::answerTooLong(const std::string& id, const std::string& command, Outcome& out) {
    std::optional<protocol::Json> record = devices.registry().find(id);
    if (!record)
        return false;
    record->erase("addr"); // the list's own entry, which the device does not send
    const protocol::AnswerEstimate answer =
        protocol::answerAfter(*record, protocol::readJson(command));
    if (answer.bytes <= protocol::maxDatagram)
        return false;
    out.result = Result::AnswerTooLong;
    out.key = answer.grownMost;
    diag::line("write config refused: device " + id + " would answer with " +
               std::to_string(answer.bytes) + " bytes, over " +
               std::to_string(protocol::maxDatagram) + " (" + answer.grownMost + ")");
    messagebox::information(form.dialogParent(), QStringLiteral("错误"),
                            QStringLiteral("%1过长：写入后设备的应答将有 %2 字节，超过可接收的 %3 "
                                           "字节，此后将无法再搜索和配置该设备。已取消写入")
                                .arg(form::keyCaption(out.key))
                                .arg(answer.bytes)
                                .arg(protocol::maxDatagram));
    return true;
}

Outcome DeviceActions::btRestart() {
    return sendSimpleCommand(Outcome::Action::Restart, "restart", protocol::restartCommand());
}

Outcome DeviceActions::btFactoryReset() {
    return sendSimpleCommand(Outcome::Action::FactoryReset, "factory reset",
                             protocol::factoryResetCommand());
}

Outcome DeviceActions::btUpgrade() {
    Outcome out{.action = Outcome::Action::Upgrade};
    bool versionsRead = false;
    try {
        diag::line("fireware upgrade");
        const auto target = devices.selectedTarget();
        if (!target) {
            out.result = Result::NoDevice;
            return out;
        }
        out.device = target->id;
        // Not a version problem: nothing to correct in the version fields.
        if (target->contested) {
            diag::line("fireware upgrade failed: device " + target->id +
                       " answered from several addresses");
            out.result = Result::Contested;
            return out;
        }
        versionsRead = true;
        const std::int64_t m = readVersion(form.upgradeMajorText());
        const std::int64_t n = readVersion(form.upgradeMinorText());
        out.major = m;
        out.minor = n;
        if (protocol::upgradeRefused(m)) {
            form.resetUpgradeVersions();
            diag::line("请输入正确的版本号");
            messagebox::information(form.dialogParent(), QStringLiteral("错误"),
                                    QStringLiteral("请输入正确的版本号") + versionHint);
            out.result = Result::VersionRefused;
            return out;
        }
        diag::line("{'Command': 'update', 'MajorVersion': " + std::to_string(m) +
                   ", 'MinorVersion': " + std::to_string(n) + '}');
        SearchDevice* netObj = endpoint();
        const Address to = destination(netObj, target, netRemotePort);
        netObj->send(protocol::upgradeCommand(m, n), to);
    } catch (const std::exception& e) {
        diag::line(std::string("fireware upgrade failed: ") + e.what());
        failed(out, e);
        if (!versionsRead)
            return out;
        form.resetUpgradeVersions();
        diag::line("请输入正确的主从版本号");
        messagebox::information(form.dialogParent(), QStringLiteral("错误"),
                                QStringLiteral("请输入正确的主从版本号") + versionHint);
    }
    return out;
}

QString statusText(const Outcome& out) {
    QString what;
    switch (out.action) {
    case Outcome::Action::WriteConfig:
        what = QStringLiteral("写入参数");
        break;
    case Outcome::Action::Restart:
        what = QStringLiteral("重启命令");
        break;
    case Outcome::Action::FactoryReset:
        what = QStringLiteral("恢复出厂设置命令");
        break;
    case Outcome::Action::Upgrade:
        what = QStringLiteral("升级固件命令");
        break;
    }
    const QString device = QString::fromStdString(out.device);
    const auto notSent = [&what](const QString& why) {
        return QStringLiteral("%1未发送：%2").arg(what, why);
    };
    using Problem = config::InvalidValue::Problem;
    switch (out.result) {
    case Result::Sent:
        if (out.action == Outcome::Action::Upgrade)
            return QStringLiteral("已向 %1 发送%2（主版本号 %3，次版本号 %4）")
                .arg(device, what)
                .arg(out.major)
                .arg(out.minor);
        return QStringLiteral("已向 %1 发送%2").arg(device, what);
    case Result::NoDevice:
        return notSent(QStringLiteral("未选择设备，请先在设备列表中选择设备"));
    case Result::NoEndpoint:
        return notSent(QStringLiteral("未绑定网卡，请在“本机网卡”中选择网卡"));
    case Result::InvalidValue: {
        QString why;
        switch (out.problem) {
        case Problem::NotInteger:
            why = QStringLiteral("不是整数");
            break;
        case Problem::NotAddress:
            why = QStringLiteral("不是有效的IPv4地址");
            break;
        case Problem::NotNetMask:
            why = QStringLiteral("不是有效的子网掩码");
            break;
        case Problem::NotEmptyOrAddress:
            why = QStringLiteral("应为空或有效的IPv4地址");
            break;
        case Problem::BadHostText:
            why = QStringLiteral("含有空格或控制字符");
            break;
        case Problem::PortRange:
            why = QStringLiteral("超出0～65535的范围");
            break;
        }
        return notSent(form::keyCaption(out.key) + why);
    }
    case Result::OtherDevice:
        return notSent(QStringLiteral("参数区显示的不是所选设备 %1，请先单击该设备").arg(device));
    case Result::Contested:
        return notSent(
            QStringLiteral("ID %1 由多个地址应答，请刷新设备列表，待只有一个地址应答后再操作")
                .arg(device));
    case Result::AddressChanged:
        return notSent(
            QStringLiteral("设备 %1 的地址已变化，请重新在设备列表中点击该设备").arg(device));
    case Result::IncompleteFill:
        return notSent(QStringLiteral("设备 %1 的参数读取不完整").arg(device));
    case Result::AnswerTooLong:
        return notSent(form::keyCaption(out.key) +
                       QStringLiteral("过长，设备的应答将超过 %1 字节").arg(protocol::maxDatagram));
    case Result::VersionRefused:
        return notSent(QStringLiteral("主版本号不能为 1 或 2"));
    case Result::VersionInvalid:
        return notSent(QStringLiteral("主版本号和次版本号须为整数"));
    case Result::SendFailed:
        return notSent(QStringLiteral("发送失败（%1）").arg(QString::fromStdString(out.detail)));
    case Result::Failed:
        return notSent(QString::fromStdString(out.detail));
    }
    return {};
}

} // namespace actions
