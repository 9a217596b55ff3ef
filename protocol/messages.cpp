/*
 * Builds the command texts sent to devices, checks upgrade version numbers and estimates how long
 * a device answer becomes after a configuration command. Every text goes through writeJson, so the
 * lengths measured here are wire-layout lengths.
 */
#include "protocol/messages.h"

#include "protocol/json.h"

#include <limits>

namespace protocol {

namespace {

std::string command(const char* name) {
    // An ordered object, so "Command" is always the first member written.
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

std::optional<std::int64_t> parseVersion(std::string_view text) {
    // A full 64-bit parse comes first, then the 32-bit range check: "2147483648" gives nothing,
    // while "-5" gives -5.
    const auto value = parseIntText(text);
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return value;
}

bool upgradeRefused(std::int64_t major) {
    // Only 1 and 2 are refused; 0, negative numbers and 3 upward pass.
    return major > 0 && major < 3;
}

AnswerEstimate answerAfter(const Json& record, const Json& command) {
    // A record that is not an object counts as empty, so the estimate then covers only the
    // command's members.
    Json next = record.is_object() ? record : Json::object();
    AnswerEstimate estimate;
    long long mostGrowth = 0;
    bool first = true;
    for (const auto& [key, value] : command.items()) {
        if (key == "Command")
            continue;
        // A member the record lacks brings its key, ": " and ", " along with its value.
        const auto old = next.find(key);
        // For a missing key, before is the negative of the quoted key plus four bytes, so growth
        // counts the whole member. For example, "Baud" (6 bytes quoted) set to 9600 gives 4 -
        // (-10) = 14.
        const long long before = old == next.end()
                                     ? -static_cast<long long>(writeJson(Json(key)).size() + 4)
                                     : static_cast<long long>(writeJson(*old).size());
        const long long growth = static_cast<long long>(writeJson(value).size()) - before;
        // The first flag lets the first member win even when every growth is negative; a later tie
        // does not replace it. With no member besides "Command", grownMost stays empty.
        if (first || growth > mostGrowth) {
            mostGrowth = growth;
            estimate.grownMost = key;
            first = false;
        }
        // Assigning into the ordered object keeps an existing member in place and appends a new
        // one at the end.
        next[key] = value;
    }
    // The length comes from writing the merged record, not from summing the growths.
    estimate.bytes = writeJson(next).size();
    return estimate;
}

} // namespace protocol
