#include "cli/commands.h"

#include "cli/builder.h"
#include "cli/platform.h"
#include "cli/records.h"
#include "cli/session.h"
#include "protocol/diag.h"
#include "protocol/json.h"
#include "protocol/mask.h"
#include "protocol/messages.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace cli {

namespace {

using protocol::Json;
using std::chrono::milliseconds;

constexpr const char* program = "serial-net-cli";

// A wrong command line: the command's usage follows the message.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A device that was asked and did not answer in time.
class NoAnswerError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

constexpr const char* programHelp =
    R"(Usage: serial-net-cli [--verbose] COMMAND [OPTIONS] [ARGUMENTS]

Finds serial-to-network converters on the local network by UDP broadcast and reads, changes,
backs up and restores their configuration. It speaks to the devices with exactly the bytes of
the window serial-net-config: the same messages, the same form and the same command builder.

Commands:
  adapters                  the local IPv4 adapters, as the window offers them
  scan                      list the devices that answer
  get ID                    show one device's record (passwords masked)
  set ID KEY=VALUE...       change settings, then check that the device shows them
  backup ID FILE            save a device's full record, passwords included (mode 0600)
  restore ID FILE           write a saved record back; --clone copies it onto another device
  restart ID                restart a device
  factory-reset ID          reset a device to its factory settings
  upgrade ID MAJOR MINOR    start a firmware upgrade; 0 0 asks for the newest version

Options:
  -h, --help                this text; COMMAND --help shows a command's own
  --version                 the version
  --verbose                 diagnostic lines (every datagram sent and received) on stderr

Results go to standard output, errors to standard error.
Exit status: 0 done, 1 refused or failed, 2 usage error, 3 a device did not answer.
)";

struct CommandForm {
    const char* name;
    const char* syntax;
    const char* description;
    std::vector<const char*> options; // long names of the options it takes
};

const std::vector<CommandForm>& commandForms() {
    static const std::vector<CommandForm> forms = {
        {"adapters", "", "Lists the local IPv4 adapters, in the order the window offers them.", {}},
        {"scan",
         "",
         "Broadcasts the configuration query and lists every device that answers: ID, type, IP, "
         "MAC, work mode and software version. A device that answers on several adapters is "
         "listed once for each. Exits with status 3 when fewer than --count devices answered.",
         {"adapter", "wait", "count", "json"}},
        {"get",
         "ID",
         "Shows the record of device ID, one key per line; passwords are masked.",
         {"adapter", "wait", "json", "show-secrets"}},
        {"set",
         "ID KEY=VALUE...",
         "Reads the record of device ID, applies the changes and writes it back as the window's "
         "\"写入参数\" would, then queries the device again. Succeeds only when the device then "
         "shows the new values. Asks before writing when standard input is a terminal.",
         {"adapter", "wait", "dry-run", "yes"}},
        {"backup",
         "ID FILE",
         "Saves the full record of device ID, passwords included, in FILE (created with mode "
         "0600).",
         {"adapter", "wait"}},
        {"restore",
         "ID FILE",
         "Writes the record saved in FILE back to device ID and checks that the device shows it. "
         "The file must be that device's own unless --clone is given.",
         {"adapter", "wait", "clone", "dry-run", "yes"}},
        {"restart", "ID", "Restarts device ID.", {"adapter", "wait"}},
        {"factory-reset",
         "ID",
         "Resets device ID to its factory settings. Asks first on a terminal; elsewhere it needs "
         "--yes.",
         {"adapter", "wait", "yes"}},
        {"upgrade",
         "ID MAJOR MINOR",
         "Asks device ID to upgrade its firmware to version MAJOR.MINOR; 0 0 asks for the newest "
         "version. Major versions 1 and 2 are refused: the upgrade function came with V3.0.",
         {"adapter", "wait"}},
    };
    return forms;
}

QCommandLineOption optionNamed(const std::string& name) {
    static const std::map<std::string, QCommandLineOption> options = {
        {"adapter",
         QCommandLineOption(QStringLiteral("adapter"),
                            QStringLiteral("Local adapter address to use, or \"all\" for every "
                                           "adapter (default: the first adapter)."),
                            QStringLiteral("IP"))},
        {"wait", QCommandLineOption(QStringLiteral("wait"),
                                    QStringLiteral("How long to wait for answers (default 2)."),
                                    QStringLiteral("SECONDS"))},
        {"count", QCommandLineOption(QStringLiteral("count"),
                                     QStringLiteral("Stop waiting once N devices have answered."),
                                     QStringLiteral("N"))},
        {"json",
         QCommandLineOption(QStringLiteral("json"), QStringLiteral("One JSON object per line."))},
        {"show-secrets", QCommandLineOption(QStringLiteral("show-secrets"),
                                            QStringLiteral("Show passwords in clear."))},
        {"dry-run", QCommandLineOption(QStringLiteral("dry-run"),
                                       QStringLiteral("Show what would change; send nothing."))},
        {"yes", QCommandLineOption(QStringLiteral("yes"), QStringLiteral("Do not ask first."))},
        {"clone",
         QCommandLineOption(QStringLiteral("clone"),
                            QStringLiteral("Copy the settings of another device's record, keeping "
                                           "this device's ID, MAC, IP address, type, versions "
                                           "and reported values."))},
    };
    return options.at(name);
}

// One command's parsed line.
struct Args {
    const CommandForm* command = nullptr;
    QCommandLineParser parser;
    std::vector<std::string> positional;

    bool has(const char* name) const { return parser.isSet(QString::fromLatin1(name)); }
    std::string value(const char* name) const {
        return parser.value(QString::fromLatin1(name)).toStdString();
    }
};

// Qt prints a command's description as one line; it is wrapped here like the rest of the help.
QString wrapped(const char* text) {
    constexpr qsizetype width = 80;
    QString out;
    qsizetype lineLength = 0;
    for (const QString& word : QString::fromUtf8(text).split(QLatin1Char(' '))) {
        if (lineLength > 0 && lineLength + 1 + word.size() > width) {
            out += QLatin1Char('\n');
            lineLength = 0;
        } else if (lineLength > 0) {
            out += QLatin1Char(' ');
            ++lineLength;
        }
        out += word;
        lineLength += word.size();
    }
    return out;
}

QString argumentHelp(const std::string& word) {
    static const std::map<std::string, const char*> help = {
        {"ID", "the device's ID (\"DevID\")"},
        {"KEY=VALUE...", "a record key and its new value, e.g. Baud=9600"},
        {"FILE", "a JSON file holding one device record"},
        {"MAJOR", "major version of the firmware"},
        {"MINOR", "minor version of the firmware"}};
    const auto it = help.find(word);
    return it == help.end() ? QString() : QString::fromUtf8(it->second);
}

std::string helpFor(const CommandForm& command, QCommandLineParser& parser) {
    // Qt names the program by its path; the usage line names the command instead.
    const QString text = parser.helpText();
    const qsizetype options = text.indexOf(QStringLiteral(" [options]"));
    return "Usage: " + std::string(program) + ' ' + command.name +
           text.mid(options < 0 ? 0 : options).toStdString();
}

milliseconds waitTime(const Args& a) {
    if (!a.has("wait"))
        return milliseconds(2000);
    bool ok = false;
    const double seconds = QString::fromStdString(a.value("wait")).toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > 3600)
        throw UsageError("--wait takes a number of seconds above 0, at most 3600");
    return milliseconds(std::llround(seconds * 1000));
}

std::string secondsText(milliseconds wait) {
    std::ostringstream s;
    s << double(wait.count()) / 1000.0 << " s";
    return s.str();
}

std::vector<std::string> chosenAdapters(const Args& a) {
    const std::vector<std::string> all = adapters();
    if (a.has("adapter") && a.value("adapter") != "all")
        return {a.value("adapter")};
    if (all.empty())
        throw AdapterError("no IPv4 adapter besides 127.0.0.1 (本机无网卡)");
    if (a.has("adapter"))
        return all;
    return {all.front()};
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& i : items)
        out += (out.empty() ? "" : ", ") + i;
    return out;
}

// The device that answers as `id`. A second device answering with the same ID makes the
// target unclear: nothing meant for one may reach the other.
Answer findDevice(Session& session, const std::string& id, milliseconds wait,
                  const std::vector<std::string>& adapterList) {
    const auto isTarget = [&](const Answer& a) { return a.id() == id; };
    std::vector<Answer> answers = session.query(wait, [&](const std::vector<Answer>& all) {
        return std::any_of(all.begin(), all.end(), isTarget);
    });
    if (std::none_of(answers.begin(), answers.end(), isTarget))
        throw NoAnswerError("device " + id + " did not answer within " + secondsText(wait) +
                            " on " + joined(adapterList));
    // A twin answering a little later still shows up.
    for (Answer& a : session.query(milliseconds(300)))
        answers.push_back(std::move(a));
    std::vector<std::string> senders;
    const Answer* latest = nullptr;
    for (const Answer& a : answers) {
        if (!isTarget(a))
            continue;
        latest = &a;
        if (std::find(senders.begin(), senders.end(), a.from.ip) == senders.end())
            senders.push_back(a.from.ip);
    }
    if (senders.size() > 1)
        throw Refused("several devices answer as " + id + " (" + joined(senders) +
                      "): give each its own ID first");
    return *latest;
}

bool confirm(Io& io, const std::string& question) {
    io.err << question << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(io.in, answer))
        return false;
    return answer == "y" || answer == "Y" || answer == "yes";
}

// "Key  value" lines, the keys in one column.
void printPairs(Io& io, const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::size_t width = 0;
    for (const auto& p : pairs)
        width = std::max(width, p.first.size());
    for (const auto& p : pairs) {
        if (p.second.empty())
            io.out << p.first << '\n';
        else
            io.out << std::left << std::setw(int(width + 2)) << p.first << p.second << '\n';
    }
}

std::string recordText(const Json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end())
        return "-";
    try {
        return protocol::fieldText(*it);
    } catch (const protocol::ProtocolError&) {
        return protocol::writeJson(*it);
    }
}

int adaptersCommand(Io& io, Args&) {
    const std::vector<std::string> list = adapters();
    if (list.empty())
        throw AdapterError("no IPv4 adapter besides 127.0.0.1 (本机无网卡)");
    for (const std::string& a : list)
        io.out << a << '\n';
    return Done;
}

int scanCommand(Io& io, Args& a) {
    const milliseconds wait = waitTime(a);
    std::size_t count = 0;
    if (a.has("count")) {
        const auto n = protocol::parseIntText(a.value("count"));
        if (!n || *n < 1)
            throw UsageError("--count takes a number of devices, at least 1");
        count = std::size_t(*n);
    }
    const std::vector<std::string> adapterList = chosenAdapters(a);
    const bool all = a.has("adapter") && a.value("adapter") == "all";
    Session session(adapterList);
    const std::vector<Answer> answers = session.query(
        wait, [&](const std::vector<Answer>& got) { return count > 0 && got.size() >= count; });

    const std::vector<std::pair<const char*, const char*>> columns = {
        {"ID", "DevID"},    {"TYPE", "DevType"},       {"IP", nullptr},
        {"MAC", "MACAddr"}, {"WORK MODE", "WorkMode"}, {"VERSION", "SoftVer"}};
    std::vector<std::vector<std::string>> rows;
    for (const Answer& d : answers) {
        if (a.has("json")) {
            Json line = Json::object();
            for (const auto& [title, key] : columns)
                line[key ? key : "IP"] = key ? recordText(d.record, key) : d.from.ip;
            line["Adapter"] = d.adapter;
            io.out << protocol::writeJson(line) << '\n';
            continue;
        }
        std::vector<std::string> row;
        for (const auto& [title, key] : columns)
            row.push_back(key ? recordText(d.record, key) : d.from.ip);
        if (all)
            row.push_back(d.adapter);
        rows.push_back(std::move(row));
    }
    if (!a.has("json") && !rows.empty()) {
        std::vector<std::string> titles;
        for (const auto& c : columns)
            titles.emplace_back(c.first);
        if (all)
            titles.emplace_back("ADAPTER");
        rows.insert(rows.begin(), titles);
        std::vector<std::size_t> widths(titles.size(), 0);
        for (const auto& row : rows)
            for (std::size_t i = 0; i < row.size(); ++i)
                widths[i] = std::max(widths[i], row[i].size());
        for (const auto& row : rows) {
            std::string line;
            for (std::size_t i = 0; i < row.size(); ++i)
                line += i + 1 < row.size()
                            ? row[i] + std::string(widths[i] - row[i].size() + 2, ' ')
                            : row[i];
            io.out << line << '\n';
        }
    }
    if (answers.empty())
        io.err << program << ": no device answered within " << secondsText(wait) << " on "
               << joined(adapterList) << '\n';
    if (count > answers.size()) {
        io.err << program << ": " << answers.size() << " of " << count
               << " devices answered within " << secondsText(wait) << '\n';
        return NoAnswer;
    }
    return Done;
}

int getCommand(Io& io, Args& a) {
    const std::string id = a.positional.at(0);
    const std::vector<std::string> adapterList = chosenAdapters(a);
    Session session(adapterList);
    const Answer d = findDevice(session, id, waitTime(a), adapterList);
    const bool secrets = a.has("show-secrets");
    if (a.has("json")) {
        const std::string text = protocol::writeJson(d.record);
        io.out << (secrets ? text : protocol::maskPasswords(text)) << '\n';
        return Done;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [key, value] : d.record.items())
        pairs.emplace_back(key, shownValue(key, value, secrets));
    printPairs(io, pairs);
    return Done;
}

// Writes `next` to the device as the window would, shows what changes, and checks afterwards
// that the device shows every value sent.
int writeRecord(Io& io, Session& session, const Answer& device, const Json& next, bool dryRun,
                bool yes, milliseconds wait, const std::vector<std::string>& asked) {
    const std::string id = device.id();
    const std::string command = buildCommand(next);
    const Json sent = protocol::readJson(command);

    // A change that the command would not carry as given is refused, not silently dropped.
    for (const std::string& key : asked) {
        const auto it = sent.find(key);
        if (it == sent.end())
            throw Refused(key + " is not sent with these settings (the window leaves it out, "
                                "e.g. while the setting that switches it is off)");
        if (!sameValue(*it, next.at(key)))
            throw Refused(key + " would be sent as " + shownValue(key, *it, false) +
                          ": the work mode " + recordText(next, "WorkMode") + " sets it itself");
    }

    std::vector<std::pair<std::string, std::string>> changes;
    for (const auto& [key, value] : sent.items()) {
        if (key == "Command")
            continue;
        const auto old = device.record.find(key);
        if (old != device.record.end() && sameValue(*old, value))
            continue;
        const std::string before =
            old == device.record.end() ? std::string("(none)") : shownValue(key, *old, false);
        changes.emplace_back(key + ":", before + " → " + shownValue(key, value, false));
    }
    io.out << id << " at " << device.from.ip << '\n';
    if (changes.empty()) {
        io.out << "no change: the device already shows these values; nothing sent\n";
        return Done;
    }
    printPairs(io, changes);
    if (dryRun) {
        io.out << "dry run: nothing sent\n";
        return Done;
    }
    if (io.terminal && !yes && !confirm(io, "Write these settings to " + id + "?"))
        throw Refused("not confirmed; nothing sent");

    session.send(device.adapter, command, device.from.ip);
    io.out << "sent " << command.size() << " bytes to " << id << '\n';

    // The device answers from its new address if the write moved it: it is found by its ID.
    std::vector<std::string> mismatches;
    const auto shows = [&](const Answer& a) {
        mismatches.clear();
        for (const auto& [key, value] : sent.items()) {
            if (key == "Command")
                continue;
            const auto now = a.record.find(key);
            if (now == a.record.end() || !sameValue(*now, value))
                mismatches.push_back(key + " (shows " +
                                     (now == a.record.end() ? std::string("nothing")
                                                            : shownValue(key, *now, false)) +
                                     ")");
        }
        return mismatches.empty();
    };
    bool answered = false;
    const std::vector<Answer> after = session.query(wait, [&](const std::vector<Answer>& got) {
        return std::any_of(got.begin(), got.end(), [&](const Answer& a) {
            if (a.id() != id)
                return false;
            answered = true;
            return shows(a);
        });
    });
    if (!answered)
        throw NoAnswerError("device " + id + " did not answer within " + secondsText(wait) +
                            " after the write");
    if (!mismatches.empty())
        throw Refused("device " + id + " does not show the values written: " + joined(mismatches));
    io.out << id << " now shows the new values\n";
    return Done;
}

int setCommand(Io& io, Args& a) {
    const std::string id = a.positional.at(0);
    std::vector<Change> changes;
    std::vector<std::string> asked;
    for (std::size_t i = 1; i < a.positional.size(); ++i) {
        const std::string& arg = a.positional[i];
        const auto eq = arg.find('=');
        if (eq == std::string::npos || eq == 0)
            throw UsageError("not KEY=VALUE: " + arg);
        const std::string key = arg.substr(0, eq);
        if (std::find(asked.begin(), asked.end(), key) != asked.end())
            throw UsageError(key + " is given twice");
        changes.push_back({key, arg.substr(eq + 1)});
        asked.push_back(key);
    }
    if (changes.empty())
        throw UsageError("set needs at least one KEY=VALUE");
    const milliseconds wait = waitTime(a);
    const std::vector<std::string> adapterList = chosenAdapters(a);
    Session session(adapterList);
    const Answer device = findDevice(session, id, wait, adapterList);
    const Json next = applyChanges(device.record, changes);
    return writeRecord(io, session, device, next, a.has("dry-run"), a.has("yes"), wait, asked);
}

int backupCommand(Io& io, Args& a) {
    const std::string id = a.positional.at(0);
    const std::string file = a.positional.at(1);
    const std::vector<std::string> adapterList = chosenAdapters(a);
    Session session(adapterList);
    const Answer device = findDevice(session, id, waitTime(a), adapterList);
    const std::string text = device.record.dump(2) + '\n';
    // The file holds passwords: it is the owner's alone from the moment it exists.
    if (const auto error = platform::writePrivateFile(file, text))
        throw Refused("cannot write " + file + ": " + *error);
    io.out << "saved the record of " << id << " (" << device.record.size() << " keys) in " << file
           << '\n';
    return Done;
}

int restoreCommand(Io& io, Args& a) {
    const std::string id = a.positional.at(0);
    const std::string file = a.positional.at(1);
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw Refused("cannot read " + file + ": " + std::strerror(errno));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Json saved;
    try {
        saved = protocol::readJson(text);
    } catch (const protocol::ProtocolError& e) {
        throw Refused(file + " holds no device record: " + e.what());
    }
    if (!saved.is_object())
        throw Refused(file + " holds no device record");

    const milliseconds wait = waitTime(a);
    const std::vector<std::string> adapterList = chosenAdapters(a);
    Session session(adapterList);
    const Answer device = findDevice(session, id, wait, adapterList);
    Json next;
    if (a.has("clone")) {
        next = cloneOnto(device.record, saved);
    } else {
        for (const char* key : {"DevID", "MACAddr"}) {
            if (!saved.contains(key) || !sameValue(saved.at(key), device.record.at(key)))
                throw Refused(file + " holds the record of " + recordText(saved, "DevID") +
                              " (MAC " + recordText(saved, "MACAddr") + "), not of " + id +
                              " (MAC " + recordText(device.record, "MACAddr") +
                              "); --clone copies its settings onto " + id);
        }
        next = saved;
    }
    return writeRecord(io, session, device, next, a.has("dry-run"), a.has("yes"), wait, {});
}

int sendCommand(Io& io, Args& a, const std::string& what, const std::string& bytes) {
    const std::string id = a.positional.at(0);
    const std::vector<std::string> adapterList = chosenAdapters(a);
    Session session(adapterList);
    const Answer device = findDevice(session, id, waitTime(a), adapterList);
    session.send(device.adapter, bytes, device.from.ip);
    io.out << "sent " << what << " to " << id << " at " << device.from.ip << '\n';
    return Done;
}

int restartCommand(Io& io, Args& a) {
    return sendCommand(io, a, "restart", protocol::restartCommand());
}

int factoryResetCommand(Io& io, Args& a) {
    const std::string id = a.positional.at(0);
    if (!a.has("yes")) {
        if (!io.terminal)
            throw Refused("factory-reset asks first; without a terminal it needs --yes");
        if (!confirm(io, "Reset " + id + " to its factory settings?"))
            throw Refused("not confirmed; nothing sent");
    }
    return sendCommand(io, a, "factory reset", protocol::factoryResetCommand());
}

int upgradeCommand(Io& io, Args& a) {
    const auto major = protocol::parseVersion(a.positional.at(1));
    const auto minor = protocol::parseVersion(a.positional.at(2));
    if (!major || !minor)
        throw Refused("MAJOR and MINOR must be integers; only versions from V3.0 on have the "
                      "upgrade function, and 0 0 asks for the newest version");
    if (protocol::upgradeRefused(*major))
        throw Refused("major version " + std::to_string(*major) +
                      " cannot be asked for: only versions from V3.0 on have the upgrade "
                      "function; 0 0 asks for the newest version");
    return sendCommand(io, a, "upgrade to " + std::to_string(*major) + "." + std::to_string(*minor),
                       protocol::upgradeCommand(*major, *minor));
}

using Runner = std::function<int(Io&, Args&)>;

const std::map<std::string, Runner>& runners() {
    static const std::map<std::string, Runner> r = {
        {"adapters", adaptersCommand}, {"scan", scanCommand},
        {"get", getCommand},           {"set", setCommand},
        {"backup", backupCommand},     {"restore", restoreCommand},
        {"restart", restartCommand},   {"factory-reset", factoryResetCommand},
        {"upgrade", upgradeCommand}};
    return r;
}

// The number of positional arguments a command takes: exactly its syntax's words, or at least
// them when the last one repeats.
bool positionalsFit(const CommandForm& command, std::size_t n) {
    std::istringstream words(command.syntax);
    std::size_t needed = 0;
    bool repeats = false;
    for (std::string w; words >> w;) {
        ++needed;
        repeats = w.ends_with("...");
    }
    return repeats ? n >= needed : n == needed;
}

} // namespace

int run(const QStringList& arguments, Io io) {
    QCommandLineParser top;
    top.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help."));
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption verbose(
        QStringLiteral("verbose"),
        QStringLiteral("Diagnostic lines (every datagram sent and received) on standard error."));
    top.addOptions({help, version, verbose});
    top.addPositionalArgument(QStringLiteral("command"), QStringLiteral("The command."));

    if (!top.parse(arguments)) {
        io.err << program << ": " << top.errorText().toStdString() << "\n\n" << programHelp;
        return Usage;
    }
    if (top.isSet(version)) {
        io.out << program << ' ' << QCoreApplication::applicationVersion().toStdString() << '\n';
        return Done;
    }
    const QStringList rest = top.positionalArguments();
    if (rest.isEmpty()) {
        if (top.isSet(help)) {
            io.out << programHelp;
            return Done;
        }
        io.err << program << ": no command given\n\n" << programHelp;
        return Usage;
    }
    const std::string name = rest.front().toStdString();
    const auto& forms = commandForms();
    const auto command = std::find_if(forms.begin(), forms.end(),
                                      [&](const CommandForm& s) { return s.name == name; });
    if (command == forms.end()) {
        io.err << program << ": unknown command " << name << "\n\n" << programHelp;
        return Usage;
    }

    Args args;
    args.command = &*command;
    args.parser.setApplicationDescription(wrapped(command->description));
    args.parser.addOption(help);
    args.parser.addOption(verbose);
    for (const char* o : command->options)
        args.parser.addOption(optionNamed(o));
    std::istringstream syntax(command->syntax);
    for (std::string w; syntax >> w;)
        args.parser.addPositionalArgument(QString::fromStdString(w), argumentHelp(w),
                                          QString::fromStdString(w));
    QStringList commandLine = rest;
    commandLine.front() = QString::fromLatin1(program);
    const auto usage = [&](const std::string& problem) {
        io.err << program << ' ' << name << ": " << problem << "\n\n"
               << helpFor(*command, args.parser);
        return int(Usage);
    };
    if (!args.parser.parse(commandLine))
        return usage(args.parser.errorText().toStdString());
    if (args.parser.isSet(help) || top.isSet(help)) {
        io.out << helpFor(*command, args.parser);
        return Done;
    }
    for (const QString& p : args.parser.positionalArguments())
        args.positional.push_back(p.toStdString());
    if (!positionalsFit(*command, args.positional.size()))
        return usage("wrong number of arguments");

    // Diagnostic lines never reach the results: standard error with --verbose, else nowhere.
    const bool talk = top.isSet(verbose) || args.parser.isSet(verbose);
    std::ostream& err = io.err;
    const diag::Sink previous = diag::setSink([talk, &err](std::string_view line) {
        if (talk)
            err << line << '\n' << std::flush;
    });
    struct RestoreSink {
        diag::Sink sink;
        ~RestoreSink() { diag::setSink(std::move(sink)); }
    } restoreSink{previous};

    try {
        return runners().at(name)(io, args);
    } catch (const UsageError& e) {
        return usage(e.what());
    } catch (const NoAnswerError& e) {
        io.err << program << ": " << e.what() << '\n';
        return NoAnswer;
    } catch (const std::exception& e) {
        io.err << program << ": " << e.what() << '\n';
        return Failed;
    }
}

} // namespace cli
