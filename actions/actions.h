#pragma once

#include "config/deviceconfig.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace devicelist {
class DeviceList;
}
namespace discovery {
class Endpoint;
}
namespace form {
class Form;
}

namespace actions {

// What one press of an action button came to: whether the command went out, to which device, or
// why nothing was sent. The reasons are those the diagnostic line gives; the window tells the user.
struct Outcome {
    enum class Action { WriteConfig, Restart, FactoryReset, Upgrade };
    enum class Result {
        Sent,
        NoDevice,       // no row selected
        NoEndpoint,     // no adapter bound
        InvalidValue,   // a value the command cannot carry: `key`, `problem`
        OtherDevice,    // the form shows another device than the selected one
        Contested,      // the device's ID answered from several addresses in a round
        AddressChanged, // the device's address in the list changed after the form was filled
        IncompleteFill, // the form was not filled completely from the device's record
        AnswerTooLong,  // the device's answer would outgrow the receive limit: `key` the most
        VersionRefused, // major version 1 or 2
        VersionInvalid, // a version field holds no integer
        SendFailed,     // the system refused the datagram: `detail`
        Failed,         // anything else: `detail`
    };

    Action action;
    Result result = Result::Sent;
    std::string device{};                    // the target's ID, once known
    std::string key{};                       // InvalidValue, AnswerTooLong: the record key
    config::InvalidValue::Problem problem{}; // InvalidValue
    std::string detail{};                    // SendFailed, Failed
    std::int64_t major = 0, minor = 0;       // Upgrade, once read
    std::size_t answerBytes = 0;             // AnswerTooLong: the answer's estimated length
    bool versionsReset = false;              // Upgrade: the version fields went back to "0"
};

// The outcome in one line of the window's language, for the status bar.
QString statusText(const Outcome& outcome);
// What the user must be told in a message box titled "错误" about the outcome, if anything.
std::optional<QString> boxText(const Outcome& outcome);

// The four device actions. Each sends at most one datagram, through the endpoint, to the
// device of the topmost selected row, at the address its row shows at that moment, on the
// devices' port, prints its diagnostic lines and returns what it did; it opens no box.
class DeviceActions {
  public:
    using Endpoint = std::function<discovery::Endpoint*()>;

    DeviceActions(form::Form& form, devicelist::DeviceList& devices, Endpoint endpoint,
                  std::uint16_t remotePort);

    Outcome writeConfig();
    Outcome restart();
    Outcome factoryReset();
    Outcome upgrade();

  private:
    Outcome guard(Outcome::Action action, const char* line, Outcome (DeviceActions::*run)());
    Outcome tryWriteConfig();
    Outcome tryRestart();
    Outcome tryFactoryReset();
    Outcome tryUpgrade();
    Outcome sendSimpleCommand(Outcome::Action action, const char* line, const std::string& command);
    // Whether the device `id` would answer `command` with more than the receive limit takes, as
    // estimated from its record in the list; if so, says so (line) and records it in `out`.
    bool answerTooLong(const std::string& id, const std::string& command, Outcome& out);

    form::Form& form;
    devicelist::DeviceList& devices;
    Endpoint endpoint;
    std::uint16_t netRemotePort;
};

} // namespace actions
