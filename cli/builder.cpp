/*
 * Turns one device record into the configuration command bytes. It fills a config::DeviceConfig
 * from the record, then asks it for the command, and prints the diagnostic lines of both steps. It
 * throws Refused when the fill fails, when the fill leaves the configuration incomplete, or when
 * no command text comes back.
 */
#include "cli/builder.h"

#include "cli/records.h"
#include "config/deviceconfig.h"
#include "protocol/diag.h"

#include <string>
#include <vector>

namespace cli {

namespace {

void print(const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        diag::line(line);
}

} // namespace

std::string buildCommand(const protocol::Json& record) {
    // A record without DevID is named "?" in the refusal messages, so the message can still be
    // built.
    const std::string id =
        record.contains("DevID") ? protocol::fieldText(record.at("DevID")) : std::string("?");
    const std::string unread =
        "the record of " + id + " cannot be read completely, so it is not written: ";

    config::DeviceConfig configuration;
    const config::FillResult fill = configuration.fill(record);
    print(fill.lines);
    if (fill.failure)
        throw Refused(unread + *fill.failure);
    // An incomplete fill is refused even without a failure; its reasons are the fill's lines
    // joined by "; ".
    if (!configuration.fillComplete()) {
        // The lines, then what the window's box says.
        std::string reasons;
        for (const std::string& line : fill.lines)
            reasons += (reasons.empty() ? "" : "; ") + line;
        if (!fill.basicComplete)
            reasons += (reasons.empty() ? "" : "; ") + std::string("错误: 参数错误");
        throw Refused(unread + reasons);
    }

    const config::CommandResult command = configuration.command();
    print(command.lines);
    if (!command.text)
        throw Refused("the configuration command cannot be built: " + command.invalid.front().what);
    return *command.text;
}

} // namespace cli
