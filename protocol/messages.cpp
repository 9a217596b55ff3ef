#include "protocol/messages.h"

#include "protocol/json.h"

namespace protocol {

namespace {

std::string command(const char* name) {
    Json message = Json::object();
    message["Command"] = name;
    return writeJson(message);
}

} // namespace

std::string configQuery() {
    return command("config");
}

std::string restartCommand() {
    return command("reboot");
}

std::string factoryResetCommand() {
    return command("reload");
}

std::string upgradeCommand(std::int64_t major, std::int64_t minor) {
    Json message = Json::object();
    message["Command"] = "update";
    message["MajorVersion"] = major;
    message["MinorVersion"] = minor;
    return writeJson(message);
}

} // namespace protocol
