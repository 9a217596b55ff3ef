// The four device actions: each sends at most one datagram to the topmost selected device.
#include "actions/actions.h"

#include "devicelist/devicelist.h"
#include "discovery/udpsearch.h"
#include "form/catalogue.h"
#include "form/form.h"
#include "protocol/diag.h"
#include "protocol/messages.h"

#include <exception>
#include <optional>
#include <system_error>
#include <utility>

namespace {

using actions::Outcome;
using Result = Outcome::Result;

// Appended by boxText after the VersionRefused and version-reset sentences; its leading full-width
// comma joins it to them.
const QString versionHint =
    QStringLiteral("，V3.0以后的版本才具备升级功能，如需升级到最新版本，请将主次版本号均输入“0”");

// Why a command cannot go to the selected device, in the diagnostic line's words; none when it
// can. An ID that several hosts answer for has no address the user can trust.
std::optional<std::pair<Result, std::string>>
refusal(discovery::Endpoint* endpoint,
        const std::optional<devicelist::DeviceList::Target>& target) {
    // The endpoint comes first, so with no adapter bound the result is NoEndpoint even when no row
    // is selected; a contested ID is reported only once both an endpoint and a target exist.
    if (!endpoint)
        return std::pair{Result::NoEndpoint, std::string("no endpoint: choose an adapter")};
    if (!target)
        return std::pair{Result::NoDevice, std::string("no device selected")};
    if (target->contested)
        return std::pair{Result::Contested,
                         "device " + target->id + " answered from several addresses"};
    return std::nullopt;
}

// Sends `command` to the device's address on the devices' port; a refusal of the system is
// recorded in `out` with a line that starts with `line`.
bool send(discovery::Endpoint& endpoint, const std::string& command, const Address& to,
          const char* line, Outcome& out) {
    // The caller builds the address from the row's IP and the devices' port; on success `out` is
    // left alone and keeps Result::Sent.
    try {
        endpoint.send(command, to);
        return true;
    } catch (const std::system_error& e) {
        // std::system_error is caught before std::exception because it derives from it; in the
        // other order every send error would come out as Result::Failed.
        out.result = Result::SendFailed;
        out.detail = e.what();
    } catch (const std::exception& e) {
        out.result = Result::Failed;
        out.detail = e.what();
    }
    // Both catch branches reach this one line; a successful send returned before it.
    diag::line(std::string(line) + " failed: " + out.detail);
    return false;
}

} // namespace

namespace actions {

// The form and the list are held by reference and must outlive the actions. The endpoint callable
// is asked anew at each action, so a re-bound adapter is used without rebuilding this object.
DeviceActions::DeviceActions(form::Form& form, devicelist::DeviceList& devices, Endpoint endpoint,
                             std::uint16_t remotePort)
    : form(form), devices(devices), endpoint(std::move(endpoint)), netRemotePort(remotePort) {}

// A failure no step expects (the system out of memory, a broken record in the list) ends the
// action with a line and Result::Failed instead of reaching the event loop.
Outcome DeviceActions::guard(Outcome::Action action, const char* line,
                             Outcome (DeviceActions::*run)()) {
    // `run` is one of the try* members. If it throws, the Outcome it was building is lost, so the
    // returned one has an empty `device`, and `detail` holds the exception text.
    try {
        return (this->*run)();
    } catch (const std::exception& e) {
        diag::line(std::string(line) + " failed: " + e.what());
        return Outcome{.action = action, .result = Result::Failed, .detail = e.what()};
    }
}

Outcome DeviceActions::writeConfig() {
    // Each public action pairs its Action with the word that starts guard's failure line.
    return guard(Outcome::Action::WriteConfig, "write config", &DeviceActions::tryWriteConfig);
}

Outcome DeviceActions::restart() {
    return guard(Outcome::Action::Restart, "restart", &DeviceActions::tryRestart);
}

Outcome DeviceActions::factoryReset() {
    return guard(Outcome::Action::FactoryReset, "factory reset", &DeviceActions::tryFactoryReset);
}

Outcome DeviceActions::upgrade() {
    return guard(Outcome::Action::Upgrade, "fireware upgrade", &DeviceActions::tryUpgrade);
}

Outcome DeviceActions::sendSimpleCommand(Outcome::Action action, const char* line,
                                         const std::string& command) {
    // The opening line is printed before any check, so every press leaves a trace in the
    // diagnostics.
    Outcome out{.action = action};
    diag::line(line);
    discovery::Endpoint* netObj = endpoint();
    const auto target = devices.selectedTarget();
    // The device is filled in before the refusal check, so a contested or endpoint-less outcome
    // still names the selected ID; with no selection it stays empty.
    out.device = target ? target->id : std::string();
    if (const auto refused = refusal(netObj, target)) {
        // The refusal's text goes only to the diagnostic line; statusText rebuilds the user's
        // wording from the result.
        diag::line(std::string(line) + " failed: " + refused->second);
        out.result = refused->first;
        return out;
    }
    // send's return value is not needed here: on failure it has already set result and detail.
    send(*netObj, command, {target->ip, netRemotePort}, line, out);
    return out;
}

Outcome DeviceActions::tryWriteConfig() {
    Outcome out{.action = Outcome::Action::WriteConfig};
    diag::line("write config");
    const auto target = devices.selectedTarget();
    // Unlike sendSimpleCommand, the device is checked before the endpoint, and no failure line is
    // printed for a missing one.
    if (!target) {
        out.result = Result::NoDevice;
        return out;
    }
    const std::string& id = target->id;
    out.device = id;
    discovery::Endpoint* netObj = endpoint();
    if (!netObj) {
        diag::line("write config failed: no endpoint: choose an adapter");
        out.result = Result::NoEndpoint;
        return out;
    }
    // The form must show the device that receives it: a MAC or static IP meant for one device
    // must never reach another.
    if (form.configuration().text("DevID") != id) {
        diag::line("write config refused: the form does not show device " + id);
        out.result = Result::OtherDevice;
        return out;
    }
    if (target->contested) {
        diag::line("write config refused: device " + id + " answered from several addresses");
        out.result = Result::Contested;
        return out;
    }
    // The form's values, passwords included, are for the host they were read from.
    if (devices.shownIp() != target->ip) {
        diag::line("write config refused: the address of device " + id +
                   " changed after its parameters were shown");
        out.result = Result::AddressChanged;
        return out;
    }
    // Fields a failed fill did not reach still show the device shown before.
    if (!form.fillComplete()) {
        diag::line("write config refused: the parameters of device " + id +
                   " were not read completely");
        out.result = Result::IncompleteFill;
        return out;
    }
    // Without text, the code relies on `invalid` holding at least one entry. Only the first is
    // reported; its key and problem feed statusText's wording.
    const config::CommandResult built = form.configCommand();
    if (!built.text) {
        const config::InvalidValue& invalid = built.invalid.front();
        diag::line("write config failed: " + invalid.what);
        out.result = Result::InvalidValue;
        out.key = invalid.key;
        out.problem = invalid.problem;
        return out;
    }
    // The estimate needs the built command, so it runs after building and before sending.
    if (answerTooLong(id, *built.text, out))
        return out;
    // Only a datagram that actually left marks the form written; every refusal or failure leaves
    // the form's state as it was.
    if (send(*netObj, *built.text, {target->ip, netRemotePort}, "write config", out))
        form.markWritten();
    return out;
}

bool DeviceActions::answerTooLong(const std::string& id, const std::string& command, Outcome& out) {
    // `record` is a copy held by the optional, so erasing from it leaves the registry unchanged.
    // Without a record for `id`, nothing is estimated and the write goes ahead.
    std::optional<protocol::Json> record = devices.registry().find(id);
    if (!record)
        return false;
    record->erase("addr"); // the list's own entry, which the device does not send
    const protocol::AnswerEstimate answer =
        protocol::answerAfter(*record, protocol::readJson(command));
    // A size equal to maxDatagram still passes; one byte more refuses.
    if (answer.bytes <= protocol::maxDatagram)
        return false;
    // `key` names the value that grew the answer most, which the box and the status line show by
    // its caption.
    out.result = Result::AnswerTooLong;
    out.key = answer.grownMost;
    out.answerBytes = answer.bytes;
    diag::line("write config refused: device " + id + " would answer with " +
               std::to_string(answer.bytes) + " bytes, over " +
               std::to_string(protocol::maxDatagram) + " (" + answer.grownMost + ")");
    return true;
}

Outcome DeviceActions::tryRestart() {
    return sendSimpleCommand(Outcome::Action::Restart, "restart", protocol::restartCommand());
}

Outcome DeviceActions::tryFactoryReset() {
    return sendSimpleCommand(Outcome::Action::FactoryReset, "factory reset",
                             protocol::factoryResetCommand());
}

Outcome DeviceActions::tryUpgrade() {
    // The order is: target, contested, versions, major refused, endpoint, send. Only failures from
    // the version check onwards empty the version fields.
    Outcome out{.action = Outcome::Action::Upgrade};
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
    // From here on any failure sends the user back to the version fields, emptied to "0".
    const auto versionsFailed = [&](Result result, const std::string& why) {
        if (!why.empty())
            diag::line("fireware upgrade failed: " + why);
        out.result = result;
        out.versionsReset = true;
        form.resetUpgradeVersions();
        diag::line("请输入正确的主从版本号");
        return out;
    };
    const auto major = protocol::parseVersion(form.upgradeMajorText().toStdString());
    const auto minor = protocol::parseVersion(form.upgradeMinorText().toStdString());
    if (!major || !minor)
        return versionsFailed(Result::VersionInvalid, "version is no integer");
    // The versions are stored before the refusal check, so a refused outcome still carries them.
    out.major = *major;
    out.minor = *minor;
    // This path resets the fields itself but prints no "failed:" line and uses its own hint;
    // boxText gives VersionRefused its own text.
    if (protocol::upgradeRefused(*major)) {
        form.resetUpgradeVersions();
        diag::line("请输入正确的版本号");
        out.result = Result::VersionRefused;
        out.versionsReset = true;
        return out;
    }
    // The command is echoed before the endpoint is checked, so the line appears even when nothing
    // is sent.
    diag::line("{'Command': 'update', 'MajorVersion': " + std::to_string(*major) +
               ", 'MinorVersion': " + std::to_string(*minor) + '}');
    discovery::Endpoint* netObj = endpoint();
    // The target is present and not contested here, so the only refusal left is NoEndpoint, which
    // also resets the versions.
    if (const auto refused = refusal(netObj, target))
        return versionsFailed(refused->first, refused->second);
    if (!send(*netObj, protocol::upgradeCommand(*major, *minor), {target->ip, netRemotePort},
              "fireware upgrade", out))
        return versionsFailed(out.result, std::string());
    return out;
}

std::optional<QString> boxText(const Outcome& out) {
    // Only some results need a box; the rest reach the user through the status line alone.
    switch (out.result) {
    case Result::OtherDevice:
        return QStringLiteral("参数区显示的不是所选设备的参数，请先在设备列表中点击该设备");
    case Result::Contested:
        // Only the write says so in a box: its refusal protects the values the user entered.
        if (out.action != Outcome::Action::WriteConfig)
            return std::nullopt;
        return QStringLiteral("ID %1 由多个地址应答，为避免写入其他主机，已取消写入；"
                              "请刷新设备列表，待只有一个地址应答后再写入")
            .arg(QString::fromStdString(out.device));
    case Result::AddressChanged:
        return QStringLiteral("设备地址已变化，请重新在设备列表中点击该设备");
    case Result::IncompleteFill:
        return QStringLiteral("该设备的参数读取不完整，为避免写入错误的参数，已取消写入");
    case Result::AnswerTooLong:
        // The arguments are the key's caption, the estimated answer size and the limit, in that
        // order.
        return QStringLiteral("%1过长：写入后设备的应答将有 %2 字节，超过可接收的 %3 "
                              "字节，此后将无法再搜索和配置该设备。已取消写入")
            .arg(form::keyCaption(out.key))
            .arg(out.answerBytes)
            .arg(protocol::maxDatagram);
    case Result::VersionRefused:
        return QStringLiteral("请输入正确的版本号") + versionHint;
    default:
        break;
    }
    // Reached by results the switch leaves to the default case. For example, an upgrade with no
    // adapter bound gives NoEndpoint with versionsReset set, so the version box appears;
    // VersionRefused returned above with its own text.
    if (out.versionsReset)
        return QStringLiteral("请输入正确的主从版本号") + versionHint;
    return std::nullopt;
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
    // Each Result enumerator has a case; the empty return after the switch is reached only by a
    // value outside the enum.
    switch (out.result) {
    case Result::Sent:
        // Only an upgrade reports numbers, those tryUpgrade stored before sending.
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
    // Braces are needed because `why` is declared inside a case.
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
        // The key's caption is followed directly by the reason, forming one phrase.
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
