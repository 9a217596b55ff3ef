/*
 * Runs the command-line tool; run parses the global options, finds the command in commandForms,
 * builds a second parser from that command's options and syntax, checks its positional count, and
 * calls its runner from runners. The device commands share one path: targetOf and chosenAdapters
 * read the target and adapters, a Session is opened on them, and findDevice settles on exactly one
 * sender. The command then sends its bytes; set and restore go through writeRecord, which builds
 * the command with buildCommand, shows the changes, sends them and queries again to check.
 * Failures are exceptions, which run turns into exit codes: UsageError into Usage with the
 * command's help, NoAnswerError into NoAnswer, and any other std::exception into Failed.
 */
#include "cli/commands.h"

#include "cli/builder.h"
#include "cli/platform.h"
#include "cli/records.h"
#include "cli/session.h"
#include "devicelist/devicelist.h"
#include "discovery/netcards.h"
#include "protocol/diag.h"
#include "protocol/escape.h"
#include "protocol/json.h"
#include "protocol/mask.h"
#include "protocol/messages.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace cli {

namespace {

using protocol::Json;
using std::chrono::milliseconds;

// Prefix of every message and the name in every usage line, in place of the executable path that
// Qt would print.
constexpr const char* program = "serial-net-cli";
// scan --rounds at most: each round may take seconds with many devices.
constexpr int maxScanRounds = 20;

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

// Printed for --help without a command, and after every usage error found before a command is
// known.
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
  backup ID FILE            save a device's full record, passwords included (mode 0600);
                            FILE - writes it to standard output
  restore ID FILE           write a saved record back; --clone copies it onto another device
  restart ID                restart a device
  factory-reset ID          reset a device to its factory settings
  upgrade ID MAJOR MINOR    start a firmware upgrade; 0 0 asks for the newest version

Options:
  -h, --help                this text; COMMAND --help shows a command's own, among them
                            --ip and --mac, which choose a device by its address as well
  --version                 the version
  --verbose                 diagnostic lines (every datagram sent and received) on stderr

Results go to standard output, errors to standard error.
Exit status: 0 done, 1 refused or failed, 2 usage error, 3 a device did not answer, or
answers were still dropped in the last query round of a scan.
)";

// One command's entry. Its syntax words become the parser's positional arguments and also set the
// argument count that positionalsFit checks. Its options are long names looked up in optionNamed.
struct CommandForm {
    const char* name;
    const char* syntax;
    const char* description;
    std::vector<const char*> options; // long names of the options it takes
};

// run finds a command here by name with find_if. Each name must also be a key of runners(),
// because run calls runners().at(name).
const std::vector<CommandForm>& commandForms() {
    static const std::vector<CommandForm> forms = {
        {"adapters", "", "Lists the local IPv4 adapters, in the order the window offers them.", {}},
        {"scan",
         "",
         "Broadcasts the configuration query and lists every device that answers: ID, type, IP, "
         "MAC, work mode and software version. A device that answers on several adapters is "
         "listed once for each. Once no answer has come for half a second, the query goes out "
         "again while the system dropped answers for a full receive buffer (where it does not "
         "count them: while new devices answered), up to --rounds times in all. Exits with "
         "status 3 when fewer than --count devices answered, or when answers were still "
         "dropped in the last round.",
         {"adapter", "wait", "count", "rounds", "json"}},
        {"get",
         "ID",
         "Shows the record of device ID, one key per line; passwords are masked.",
         {"adapter", "wait", "ip", "mac", "json", "show-secrets"}},
        {"set",
         "ID KEY=VALUE...",
         "Reads the record of device ID, applies the changes and writes it back as the window's "
         "\"写入参数\" would, then queries the device again. Succeeds only when the device then "
         "shows the new values. Passwords are shown as (changed), (unchanged) or (cleared). "
         "Asks before writing when standard input is a terminal.",
         {"adapter", "wait", "ip", "mac", "passwords-from", "dry-run", "yes"}},
        {"backup",
         "ID FILE",
         "Saves the full record of device ID, passwords included, in FILE: a new file of mode "
         "0600 replaces FILE whole once it is written. FILE - writes the record to standard "
         "output and nothing else.",
         {"adapter", "wait", "ip", "mac"}},
        {"restore",
         "ID FILE",
         "Writes the record saved in FILE (at most 64 KiB) back to device ID and checks that the "
         "device shows it. The file must be that device's own unless --clone is given. Its values "
         "are checked as set checks them, and those the window would not send are listed. A "
         "masked password (******) is refused unless --keep-passwords is given.",
         {"adapter", "wait", "ip", "mac", "clone", "keep-passwords", "passwords-from", "dry-run",
          "yes"}},
        {"restart", "ID", "Restarts device ID.", {"adapter", "wait", "ip", "mac"}},
        {"factory-reset",
         "ID",
         "Resets device ID to its factory settings. Asks first on a terminal; elsewhere it needs "
         "--yes.",
         {"adapter", "wait", "ip", "mac", "yes"}},
        {"upgrade",
         "ID MAJOR MINOR",
         "Asks device ID to upgrade its firmware to version MAJOR.MINOR; 0 0 asks for the newest "
         "version. Major versions 1 and 2 are refused: the upgrade function came with V3.0.",
         {"adapter", "wait", "ip", "mac"}},
    };
    return forms;
}

// The one definition of each option's text. at throws std::out_of_range for a name missing from
// the map, so every name listed in a CommandForm must appear here.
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
        {"rounds",
         QCommandLineOption(QStringLiteral("rounds"),
                            QStringLiteral("Query rounds at most (default 5); 1 sends the "
                                           "query once."),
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
        {"ip", QCommandLineOption(QStringLiteral("ip"),
                                  QStringLiteral("Only the device ID answering from this address "
                                                 "(one of several answering as ID)."),
                                  QStringLiteral("IP"))},
        {"mac", QCommandLineOption(QStringLiteral("mac"),
                                   QStringLiteral("Only the device ID with this MAC address."),
                                   QStringLiteral("MAC"))},
        {"keep-passwords",
         QCommandLineOption(QStringLiteral("keep-passwords"),
                            QStringLiteral("Leave the passwords as the device has them, "
                                           "whatever the file holds (a file with masked "
                                           "passwords needs this)."))},
        {"passwords-from",
         QCommandLineOption(QStringLiteral("passwords-from"),
                            QStringLiteral("Read passwords as KEY=VALUE lines (Password, "
                                           "WiFiPass, ModemPass) from FILE; - reads standard "
                                           "input, which must not be a terminal."),
                            QStringLiteral("FILE"))},
    };
    return options.at(name);
}

// One command's parsed line.
struct Args {
    // Points into the static table of commandForms, so it stays valid for the whole run.
    const CommandForm* command = nullptr;
    // Holds only help, verbose and this command's own options, so has and value can only see
    // options that this command takes.
    QCommandLineParser parser;
    std::vector<std::string> positional;

    bool has(const char* name) const { return parser.isSet(QString::fromLatin1(name)); }
    std::string value(const char* name) const {
        return parser.value(QString::fromLatin1(name)).toStdString();
    }
};

// Qt prints a command's description as one line; it is wrapped here like the rest of the help.
QString wrapped(const char* text) {
    // Greedy wrapping on single spaces. A word longer than the width stays whole on a line of its
    // own.
    constexpr qsizetype width = 80;
    QString out;
    qsizetype lineLength = 0;
    for (const QString& word : QString::fromUtf8(text).split(QLatin1Char(' '))) {
        // For example, at 75 characters a 6-letter word would need 75 + 1 + 6 = 82 > 80, so it
        // starts a new line.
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

// Descriptions of the syntax words shown in a command's help. A word that is not listed gets an
// empty description.
QString argumentHelp(const std::string& word) {
    static const std::map<std::string, const char*> help = {
        {"ID", "the device's ID (\"DevID\"), not empty"},
        {"KEY=VALUE...", "a record key and its new value, e.g. Baud=9600"},
        {"FILE", "a JSON file holding one device record; backup takes - for standard output"},
        {"MAJOR", "major version of the firmware"},
        {"MINOR", "minor version of the firmware"}};
    const auto it = help.find(word);
    return it == help.end() ? QString() : QString::fromUtf8(it->second);
}

// Qt's text begins "Usage: PATH [options]…". Everything before " [options]" is replaced by the
// program and command name. If the marker is missing, Qt's whole text follows the name.
std::string helpFor(const CommandForm& command, QCommandLineParser& parser) {
    // Qt names the program by its path; the usage line names the command instead.
    const QString text = parser.helpText();
    const qsizetype options = text.indexOf(QStringLiteral(" [options]"));
    return "Usage: " + std::string(program) + ' ' + command.name +
           text.mid(options < 0 ? 0 : options).toStdString();
}

// Without --wait the default is 2 s. Fractions are allowed: 0.25 gives llround(250.0) = 250 ms.
// NaN, infinities, zero, negatives and anything above an hour are usage errors.
milliseconds waitTime(const Args& a) {
    if (!a.has("wait"))
        return milliseconds(2000);
    bool ok = false;
    const double seconds = QString::fromStdString(a.value("wait")).toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > 3600)
        throw UsageError("--wait takes a number of seconds above 0, at most 3600");
    return milliseconds(std::llround(seconds * 1000));
}

// Uses the stream's default formatting: 2000 ms gives "2 s" and 250 ms gives "0.25 s".
std::string secondsText(milliseconds wait) {
    std::ostringstream s;
    s << double(wait.count()) / 1000.0 << " s";
    return s.str();
}

// Items separated by ", "; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& i : items)
        out += (out.empty() ? "" : ", ") + i;
    return out;
}

// There are three cases. A named address must be one of adapters() and is returned alone. "all"
// returns every adapter, and no option returns the first. A named address is checked before the
// empty list, so on a host without adapters it fails as a usage error.
std::vector<std::string> chosenAdapters(const Args& a) {
    const std::vector<std::string> all = adapters();
    if (a.has("adapter") && a.value("adapter") != "all") {
        // Only an adapter the window would offer: anything else is a typing error.
        if (std::find(all.begin(), all.end(), a.value("adapter")) == all.end())
            throw UsageError("--adapter " + a.value("adapter") + " is no adapter of this host (" +
                             (all.empty() ? std::string("it has none besides 127.0.0.1")
                                          : "adapters: " + joined(all)) +
                             ")");
        return {a.value("adapter")};
    }
    if (all.empty())
        throw AdapterError("no IPv4 adapter besides 127.0.0.1 (本机无网卡)");
    if (a.has("adapter"))
        return all;
    return {all.front()};
}

// "AA:BB:CC:DD:EE:FF" for a MAC address written with colons or hyphens in either case, or
// nothing when it is none.
std::optional<std::string> macText(const std::string& text) {
    // Each of the five separators is matched on its own, so colons and hyphens may be mixed. For
    // example "02-00-c6-12-00-16" becomes "02:00:C6:12:00:16".
    static const QRegularExpression mac(QStringLiteral("^[0-9A-Fa-f]{2}([:-][0-9A-Fa-f]{2}){5}$"));
    const QString q = QString::fromStdString(text);
    if (!mac.match(q).hasMatch())
        return std::nullopt;
    return q.toUpper().replace(QLatin1Char('-'), QLatin1Char(':')).toStdString();
}

// The device a command is meant for: its ID, and the sender address and MAC address that an
// answer must have as well, when given.
struct Target {
    // Compared with the ID the answer's record reports.
    std::string id;
    // Empty means any sender. Otherwise it is compared with the address the answer came from, not
    // with a record value.
    std::string ip;
    std::string mac; // as macText gives it

    // The ID must always match. ip and mac narrow the match only when they are set. A MACAddr that
    // is missing, is not a string or is no MAC address never matches a given mac, because both
    // sides are normalized by macText before they are compared.
    bool matches(const Answer& a) const {
        if (a.id() != id || (!ip.empty() && a.from.ip != ip))
            return false;
        if (mac.empty())
            return true;
        const Json record = a.record();
        const auto it = record.find("MACAddr");
        return it != record.end() && it->is_string() &&
               macText(it->get<std::string>()) == std::optional<std::string>(mac);
    }
    // The device as the messages name it.
    std::string name() const {
        return id + (ip.empty() ? "" : " at " + ip) + (mac.empty() ? "" : " with MAC " + mac);
    }
};

// Positional 0 is always the ID. run has already checked that it is present and not empty for
// every command whose syntax starts with ID.
Target targetOf(const Args& a) {
    Target t{a.positional.at(0), {}, {}};
    if (a.has("ip")) {
        t.ip = a.value("ip");
        if (!is_ip(t.ip))
            throw UsageError("--ip takes an IPv4 address, not " + t.ip);
    }
    if (a.has("mac")) {
        const auto mac = macText(a.value("mac"));
        if (!mac)
            throw UsageError("--mac takes a MAC address such as 02:00:C6:12:00:16, not " +
                             a.value("mac"));
        t.mac = *mac;
    }
    return t;
}

// Says on standard error when a query met more devices than it keeps.
void reportBound(Io& io, const AnswerSet& answers) {
    // Only a warning: the answers that were kept are still used.
    if (answers.notKept() > 0)
        io.err << program << ": more than " << AnswerSet::defaultBound << " devices answered; "
               << answers.notKept() << " answers from further devices were not kept\n";
}

// The answers of the last query too long to be read, for a message; empty when there were none.
std::string tooLongText(const Session& session) {
    // Built from session.tooLong(), the oversize answers the session kept from its queries.
    std::vector<std::string> each;
    for (const Session::TooLong& t : session.tooLong())
        each.push_back("answer of " + std::to_string(t.bytes) + " bytes exceeds " +
                       std::to_string(protocol::maxDatagram) + " (sent by " + t.from.ip + ")");
    return joined(each);
}

// The device that answers as `target`. A second sender answering as the same device makes the
// target unclear: nothing meant for one may reach the other.
Answer findDevice(Io& io, Session& session, const Target& target, milliseconds wait,
                  const std::vector<std::string>& adapterList) {
    const auto isTarget = [&](const Answer& a) { return target.matches(a); };
    std::vector<Answer> answers;
    {
        const AnswerSet found = session.query(wait, [&](const std::vector<Answer>& all) {
            return std::any_of(all.begin(), all.end(), isTarget);
        });
        reportBound(io, found);
        // Copied out so that the answers stay available after the AnswerSet's scope ends.
        answers = found.list();
    }
    if (std::none_of(answers.begin(), answers.end(), isTarget)) {
        // An answer that cannot be read may be the device's own.
        if (const std::string tooLong = tooLongText(session); !tooLong.empty())
            throw std::runtime_error("no readable answer from device " + target.name() +
                                     " within " + secondsText(wait) + " on " + joined(adapterList) +
                                     ": " + tooLong);
        std::vector<std::string> elsewhere; // the ID answered, but not as the target
        for (const Answer& a : answers)
            if (a.id() == target.id)
                elsewhere.push_back(a.from.ip);
        throw NoAnswerError(
            "device " + target.name() + " did not answer within " + secondsText(wait) + " on " +
            joined(adapterList) +
            (elsewhere.empty() ? "" : "; " + target.id + " answered from " + joined(elsewhere)));
    }
    // A twin answering a little later still shows up.
    const AnswerSet later = session.query(milliseconds(300));
    answers.insert(answers.end(), later.list().begin(), later.list().end());
    std::vector<std::string> senders;
    const Answer* latest = nullptr;
    for (const Answer& a : answers) {
        if (!isTarget(a))
            continue;
        // Points into answers, which does not change after this loop, so the pointer is still
        // valid at the return. The last match in arrival order wins.
        latest = &a;
        if (std::find(senders.begin(), senders.end(), a.from.ip) == senders.end())
            senders.push_back(a.from.ip);
    }
    if (senders.size() > 1)
        throw Refused("several devices answer as " + target.name() + " (" + joined(senders) +
                      "): give each its own ID first, or choose one with --ip");
    return *latest;
}

bool confirm(Io& io, const std::string& question) {
    // The prompt goes to standard error, so standard output holds only results.
    io.err << question << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(io.in, answer))
        return false;
    // Only "y", "Y" and "yes" agree. End of input, an empty line or any other reply counts as no.
    return answer == "y" || answer == "Y" || answer == "yes";
}

// "Key  value" lines, the keys in one column. Keys and values may come from a device: a line
// break in one must not make a line of its own.
void printPairs(Io& io, const std::vector<std::pair<std::string, std::string>>& given) {
    // Escaped first, so the column width is measured on the text that is actually printed.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [key, value] : given)
        pairs.emplace_back(protocol::escapeControls(key), protocol::escapeControls(value));
    std::size_t width = 0;
    for (const auto& p : pairs)
        width = std::max(width, p.first.size());
    for (const auto& p : pairs) {
        // A key with an empty value is printed alone, without padding. The others are padded to
        // the longest key plus two spaces.
        if (p.second.empty())
            io.out << p.first << '\n';
        else
            io.out << std::left << std::setw(int(width + 2)) << p.first << p.second << '\n';
    }
}

// Always gives some text. "-" stands for a missing key, and a value that fieldText cannot render
// shows as its JSON text instead of raising an exception.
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
    // An empty adapter list is an error rather than empty output, as in chosenAdapters.
    if (list.empty())
        throw AdapterError("no IPv4 adapter besides 127.0.0.1 (本机无网卡)");
    for (const std::string& a : list)
        io.out << a << '\n';
    return Done;
}

int scanCommand(Io& io, Args& a) {
    const milliseconds wait = waitTime(a);
    // 0 means "no --count": the scan then never stops early, and the count checks below are
    // skipped.
    std::size_t count = 0;
    if (a.has("count")) {
        const auto n = protocol::parseIntText(a.value("count"));
        if (!n || *n < 1)
            throw UsageError("--count takes a number of devices, at least 1");
        count = std::size_t(*n);
    }
    // Without --rounds, as many rounds as the device list in the window uses.
    int rounds = devicelist::DeviceList::maxRounds;
    if (a.has("rounds")) {
        const auto n = protocol::parseIntText(a.value("rounds"));
        if (!n || *n < 1 || *n > maxScanRounds)
            throw UsageError("--rounds takes a number of query rounds from 1 to " +
                             std::to_string(maxScanRounds));
        rounds = int(*n);
    }
    const std::vector<std::string> adapterList = chosenAdapters(a);
    // The ADAPTER column, and the Adapter key in the JSON lines, are only needed when several
    // adapters are scanned; the JSON lines carry it always.
    const bool all = a.has("adapter") && a.value("adapter") == "all";
    Session session(adapterList);
    const Session::Scan scan = session.scan(wait, rounds, [&](const std::vector<Answer>& got) {
        return count > 0 && got.size() >= count;
    });
    const AnswerSet& found = scan.answers;
    const std::vector<Answer>& answers = found.list();

    // A null key stands for the sender's address rather than a record value. In JSON lines that
    // column is named "IP".
    const std::vector<std::pair<const char*, const char*>> columns = {
        {"ID", "DevID"},    {"TYPE", "DevType"},       {"IP", nullptr},
        {"MAC", "MACAddr"}, {"WORK MODE", "WorkMode"}, {"VERSION", "SoftVer"}};
    std::vector<std::vector<std::string>> rows;
    for (const Answer& d : answers) {
        const Json record = d.record();
        if (a.has("json")) {
            Json line = Json::object();
            for (const auto& [title, key] : columns)
                line[key ? key : "IP"] = key ? recordText(record, key) : d.from.ip;
            line["Adapter"] = d.adapter;
            io.out << protocol::writeJson(line) << '\n';
            continue;
        }
        // One row per device, whatever its values hold.
        std::vector<std::string> row;
        for (const auto& [title, key] : columns)
            row.push_back(key ? protocol::escapeControls(recordText(record, key)) : d.from.ip);
        if (all)
            row.push_back(d.adapter);
        rows.push_back(std::move(row));
    }
    // The header is added only when there is at least one row. The widths cover the titles and
    // every value.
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
            // Columns are separated by two spaces. The last column is not padded, so lines carry
            // no trailing spaces.
            for (std::size_t i = 0; i < row.size(); ++i)
                line += i + 1 < row.size()
                            ? row[i] + std::string(widths[i] - row[i].size() + 2, ' ')
                            : row[i];
            io.out << line << '\n';
        }
    }
    reportBound(io, found);
    for (const Session::TooLong& t : session.tooLong())
        io.err << program << ": answer of " << t.bytes << " bytes exceeds " << protocol::maxDatagram
               << " (sent by " << t.from.ip << "): that device is not listed\n";
    // The "no device" line is skipped when oversize answers came, because they were reported just
    // above.
    if (answers.empty() && session.tooLong().empty())
        io.err << program << ": no device answered within " << secondsText(wait) << " on "
               << joined(adapterList) << '\n';
    // Enough devices answered: what else was dropped is not missed.
    const bool lost = scan.lost.value_or(0) > 0 && (count == 0 || count > answers.size());
    if (lost)
        io.err << program << ": the system dropped " << *scan.lost << " answers in the last of "
               << scan.rounds << " query rounds (its receive buffer was full), so devices may "
               << "be missing: scan again, or raise the limit on the buffer as root with "
               << "sysctl -w net.core.rmem_max=4194304\n";
    // Too few devices is checked first and always gives NoAnswer, with its own line.
    if (count > answers.size()) {
        io.err << program << ": " << answers.size() << " of " << count
               << " devices answered within " << secondsText(wait) << '\n';
        return NoAnswer;
    }
    return lost ? NoAnswer : Done;
}

int getCommand(Io& io, Args& a) {
    const Target target = targetOf(a);
    const std::vector<std::string> adapterList = chosenAdapters(a);
    Session session(adapterList);
    // Only the record of the single matching sender is shown. findDevice throws before this if
    // there is none or there are several.
    const Json record = findDevice(io, session, target, waitTime(a), adapterList).record();
    const bool secrets = a.has("show-secrets");
    if (a.has("json")) {
        const std::string text = protocol::writeJson(record);
        // Masking works on the serialized text, so the JSON line and the table hide the same
        // passwords unless --show-secrets is given.
        io.out << (secrets ? text : protocol::maskPasswords(text)) << '\n';
        return Done;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [key, value] : record.items())
        pairs.emplace_back(key, shownValue(key, value, secrets));
    printPairs(io, pairs);
    return Done;
}

// One line of the change list for `key`: old → new, or for a password only whether it changes.
// Empty when nothing changes and the key is no password.
std::string changeText(const std::string& key, const Json* old, const Json& value) {
    if (isSecret(key)) {
        // A device without the password has none: an empty one changes nothing.
        if (old ? sameValue(*old, value) : value == Json(""))
            return "(unchanged)";
        return value == Json("") ? "(cleared)" : "(changed)";
    }
    // An empty result tells writeRecord to leave the key out of the list.
    if (old && sameValue(*old, value))
        return {};
    return (old ? shownValue(key, *old, false) : std::string("(none)")) + " → " +
           shownValue(key, value, false);
}

// The values of `next` that the command does not carry as they are and that the device does
// not show already: what writing `next` cannot bring about.
std::vector<std::string> leftOut(const Json& next, const Json& sent, const Json& current) {
    std::vector<std::string> out;
    for (const auto& [key, value] : next.items()) {
        const auto s = sent.find(key);
        const auto c = current.find(key);
        if ((s != sent.end() && sameValue(*s, value)) ||
            (c != current.end() && sameValue(*c, value)))
            continue;
        out.push_back(key + "=" + shownValue(key, value, false) +
                      (reportedOnly(key) ? " (reported by the device only)" : ""));
    }
    return out;
}

// Writes `next` to the device as the window would, shows what changes, and checks afterwards
// that the device shows every value sent. `asked` are the keys the user gave, each of which
// must be sent as given; for a whole record (`wholeRecord`) the values that are not sent are
// listed instead.
int writeRecord(Io& io, Session& session, const Answer& device, const Json& next, bool dryRun,
                bool yes, milliseconds wait, const std::vector<std::string>& asked,
                bool wholeRecord) {
    const std::string id = device.id();
    const Json current = device.record();
    const std::string command = buildCommand(next);
    // The command is parsed back, so every check compares against the bytes that would actually go
    // out.
    const Json sent = protocol::readJson(command);

    // A change that the command would not carry as given is refused, not silently dropped.
    for (const std::string& key : asked) {
        // Each asked key must be in the command with its own value. Missing means the form leaves
        // it out; a different value is put down to the work mode.
        const auto it = sent.find(key);
        if (it == sent.end())
            throw Refused(key + " is not sent with these settings (the window leaves it out, "
                                "e.g. while the setting that switches it is off)");
        if (!sameValue(*it, next.at(key)))
            throw Refused(key + " would be sent as " + shownValue(key, *it, false) +
                          ": the work mode " + recordText(next, "WorkMode") + " sets it itself");
    }

    // A device whose answer outgrows what can be received is out of reach of both programs.
    const protocol::AnswerEstimate answer = protocol::answerAfter(current, sent);
    // The device's next answer is estimated from its current record with the sent values applied.
    // Past maxDatagram it could no longer be received, so the write is refused.
    if (answer.bytes > protocol::maxDatagram)
        throw Refused(answer.grownMost + " is too long: " + id + " would then answer with " +
                      std::to_string(answer.bytes) + " bytes, more than the " +
                      std::to_string(protocol::maxDatagram) +
                      " that can be received, and could no longer be reached; nothing sent");

    // Every password sent has its line, changed or not, so that none changes unseen.
    std::vector<std::pair<std::string, std::string>> lines;
    bool changes = false;
    for (const auto& [key, value] : sent.items()) {
        // The Command entry is not compared with the device's record, neither here nor in the
        // check after the write.
        if (key == "Command")
            continue;
        const auto old = current.find(key);
        const std::string text = changeText(key, old == current.end() ? nullptr : &*old, value);
        if (text.empty())
            continue;
        // Only "(unchanged)" lines leave this false. If the only changes are unchanged passwords,
        // nothing is sent.
        changes = changes || text != "(unchanged)";
        lines.emplace_back(key + ":", text);
    }
    const std::vector<std::string> notSent =
        wholeRecord ? leftOut(next, sent, current) : std::vector<std::string>();
    io.out << id << " at " << device.from.ip << '\n';
    if (!notSent.empty())
        io.out << "not sent, as the window would not send them with these settings: "
               << joined(notSent) << '\n';
    // Returns before the dry run and the confirmation, since there is nothing to send.
    if (!changes) {
        io.out << "no change: the device already shows "
               << (notSent.empty() ? "these values" : "every value that would be sent")
               << "; nothing sent\n";
        return Done;
    }
    printPairs(io, lines);
    if (dryRun) {
        io.out << "dry run: nothing sent\n";
        return Done;
    }
    // It asks only on a terminal without --yes. Elsewhere it writes without asking, unlike
    // factory-reset.
    if (io.terminal && !yes && !confirm(io, "Write these settings to " + id + "?"))
        throw Refused("not confirmed; nothing sent");

    // Sent through the adapter and to the address the device answered from.
    session.send(device.adapter, command, device.from.ip);
    io.out << "sent " << command.size() << " bytes to " << id << '\n';

    // The device answers from its new address if the write moved it: it is found by its ID and
    // MAC address, so that another device answering with the same ID is not taken for it.
    const Target self{id, {}, macText(recordText(next, "MACAddr")).value_or("")};
    std::vector<std::string> mismatches;
    // The mismatches are rebuilt for each matching answer, so after the query they describe the
    // last answer that was checked.
    const auto shows = [&](const Answer& a) {
        mismatches.clear();
        const Json record = a.record();
        for (const auto& [key, value] : sent.items()) {
            if (key == "Command")
                continue;
            const auto now = record.find(key);
            if (now == record.end() || !sameValue(*now, value))
                mismatches.push_back(
                    key + " (shows " +
                    (now == record.end() ? std::string("nothing") : shownValue(key, *now, false)) +
                    ")");
        }
        return mismatches.empty();
    };
    bool answered = false;
    // The query stops as soon as a matching answer shows every value sent. Otherwise it waits the
    // full time, and mismatches keep the last answer's differences.
    const AnswerSet after = session.query(wait, [&](const std::vector<Answer>& got) {
        return std::any_of(got.begin(), got.end(), [&](const Answer& a) {
            if (!self.matches(a))
                return false;
            answered = true;
            return shows(a);
        });
    });
    reportBound(io, after);
    // No answer from the device at all, as opposed to an answer with wrong values, which is
    // Refused below.
    if (!answered) {
        if (const std::string tooLong = tooLongText(session); !tooLong.empty())
            throw std::runtime_error("no readable answer from device " + id + " within " +
                                     secondsText(wait) + " after the write: " + tooLong);
        throw NoAnswerError("device " + id + " did not answer within " + secondsText(wait) +
                            " after the write");
    }
    if (!mismatches.empty())
        throw Refused("device " + id + " does not show the values written: " + joined(mismatches));
    if (notSent.empty())
        io.out << id << " now shows the new values\n";
    else
        io.out << id << " now shows the values sent; " << notSent.size()
               << " of the record's values were not sent (listed above)\n";
    return Done;
}

// The passwords given with --passwords-from, as changes: KEY=VALUE lines, each key one of a
// password and given once; empty lines are skipped, and so is a carriage return at a line's end.
// A password on the command line shows in the process list; in a file or a pipe it does not.
std::vector<Change> givenPasswords(Io& io, const Args& a) {
    // Without the option there are no password changes. setCommand and restoreCommand merge the
    // result with their own.
    if (!a.has("passwords-from"))
        return {};
    const std::string from = a.value("passwords-from");
    const std::string source = from == "-" ? std::string("standard input") : from;
    std::string text;
    if (from == "-") {
        if (io.terminal)
            throw UsageError("--passwords-from - reads standard input, which is a terminal: "
                             "the passwords would show as they are typed");
        // One byte more than the bound is requested, so input over the bound can be told apart
        // from input that exactly fills it.
        text.resize(platform::maxInputFile + 1);
        io.in.read(text.data(), std::streamsize(text.size()));
        text.resize(std::size_t(io.in.gcount()));
        // For example, with a bound of N bytes, reading N + 1 bytes means the input is too large
        // and is refused.
        if (text.size() > platform::maxInputFile)
            throw Refused("cannot read " + source + ": larger than " +
                          std::to_string(platform::maxInputFile) + " bytes");
    } else {
        platform::FileText file = platform::readSmallFile(from, platform::maxInputFile);
        if (!file.text)
            throw Refused("cannot read " + source + ": " + file.error);
        text = std::move(*file.text);
    }
    std::vector<Change> out;
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        // Lines ending in CR LF are read the same as lines ending in LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        // The line itself is never quoted: it may hold a password.
        const auto eq = line.find('=');
        // Without '=', substr(0, npos) is the whole line; the npos test rejects that line anyway.
        const std::string key = line.substr(0, eq);
        // Only the line number is reported, not the line itself.
        if (eq == std::string::npos || !isSecret(key))
            throw Refused(source + ", line " + std::to_string(number) +
                          ": not KEY=VALUE with KEY Password, WiFiPass or ModemPass");
        // A key given twice is refused rather than letting the later value win.
        if (std::any_of(out.begin(), out.end(), [&](const Change& c) { return c.key == key; }))
            throw Refused(source + ": " + key + " is given twice");
        out.push_back({key, line.substr(eq + 1)});
    }
    // A file holding only empty lines is refused.
    if (out.empty())
        throw Refused(source + " gives no password");
    return out;
}

int setCommand(Io& io, Args& a) {
    const Target target = targetOf(a);
    std::vector<Change> changes;
    std::vector<std::string> asked;
    // Positional 0 is the ID; each later one is KEY=VALUE. The value may be empty ("Key="), but
    // the key may not.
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
    // A key given both on the command line and in the password file is a usage error.
    for (Change& c : givenPasswords(io, a)) {
        if (std::find(asked.begin(), asked.end(), c.key) != asked.end())
            throw UsageError(c.key + " is given twice");
        asked.push_back(c.key);
        changes.push_back(std::move(c));
    }
    // Everything is parsed and checked before any query goes out.
    if (changes.empty())
        throw UsageError("set needs at least one KEY=VALUE");
    const milliseconds wait = waitTime(a);
    const std::vector<std::string> adapterList = chosenAdapters(a);
    Session session(adapterList);
    const Answer device = findDevice(io, session, target, wait, adapterList);
    // The changes are applied to the device's current record, so keys that were not given keep the
    // device's values.
    const Json next = applyChanges(device.record(), changes);
    return writeRecord(io, session, device, next, a.has("dry-run"), a.has("yes"), wait, asked,
                       false);
}

int backupCommand(Io& io, Args& a) {
    const Target target = targetOf(a);
    const std::string file = a.positional.at(1);
    const bool toOutput = file == "-";
    // A target that cannot be replaced is refused before anything is sent.
    if (const std::string why = toOutput ? std::string() : platform::unreplaceable(file);
        !why.empty())
        throw Refused("cannot write " + file + ": " + why);
    const std::vector<std::string> adapterList = chosenAdapters(a);
    Session session(adapterList);
    const Answer device = findDevice(io, session, target, waitTime(a), adapterList);
    const Json record = device.record();
    // The full record, indented two spaces, with passwords in clear; the file's protection is left
    // to replaceFile.
    const std::string text = record.dump(2) + '\n';
    if (toOutput) {
        // Standard output then holds only the record, without the "saved" line.
        io.out << text << std::flush; // and nothing else, so that it can be redirected
        return Done;
    }
    if (const std::string why = platform::replaceFile(file, text); !why.empty())
        throw Refused("cannot write " + file + ": " + why);
    io.out << "saved the record of " << device.id() << " (" << record.size() << " keys) in " << file
           << '\n';
    return Done;
}

// `next` with its passwords settled: with `keep` the device's own, then those `given`. A mask
// left over is refused: the device would take it for the password itself.
Json settlePasswords(Json next, const Json& current, bool keep, const std::vector<Change>& given,
                     const std::string& file) {
    if (keep) {
        std::vector<std::string> keys;
        for (const Json* record : {static_cast<const Json*>(&next), &current})
            for (const auto& [key, value] : record->items())
                if (isSecret(key))
                    keys.push_back(key);
        for (const std::string& key : keys) {
            if (const auto it = current.find(key); it != current.end())
                next[key] = *it;
            else
                next.erase(key);
        }
    }
    next = applyChanges(next, given);
    std::vector<std::string> masked;
    // Any password still equal to passwordMask, whether it came from the file or from a
    // --passwords-from line, is refused.
    for (const auto& [key, value] : next.items())
        if (isSecret(key) && value == Json(std::string(passwordMask)))
            masked.push_back(key);
    if (!masked.empty())
        throw Refused(file + " holds " + std::string(passwordMask) + " in place of " +
                      joined(masked) + ": that is the mask of a password, which the device " +
                      "would take for the password itself; --keep-passwords leaves the " +
                      "device's passwords, --passwords-from gives them");
    return next;
}

int restoreCommand(Io& io, Args& a) {
    const Target target = targetOf(a);
    const std::string file = a.positional.at(1);
    // The file is read whole, within its bound, before anything is sent.
    const platform::FileText read = platform::readSmallFile(file, platform::maxInputFile);
    if (!read.text)
        throw Refused("cannot read " + file + ": " + read.error);
    Json saved;
    try {
        saved = protocol::readJson(*read.text);
    } catch (const protocol::ProtocolError& e) {
        throw Refused(file + " holds no device record: " + e.what());
    }
    // Valid JSON that is not an object, such as an array, is refused too.
    if (!saved.is_object())
        throw Refused(file + " holds no device record");
    const std::vector<Change> passwords = givenPasswords(io, a);

    const milliseconds wait = waitTime(a);
    const std::vector<std::string> adapterList = chosenAdapters(a);
    Session session(adapterList);
    const Answer device = findDevice(io, session, target, wait, adapterList);
    const Json current = device.record();
    const std::string id = device.id();
    Json next;
    if (a.has("clone")) {
        next = cloneOnto(current, saved);
    } else {
        // Without --clone, DevID and MACAddr must be present in both records and equal. A file
        // lacking either key is refused as another device's file.
        for (const char* key : {"DevID", "MACAddr"}) {
            if (!saved.contains(key) || !current.contains(key) ||
                !sameValue(saved.at(key), current.at(key)))
                throw Refused(file + " holds the record of " + recordText(saved, "DevID") +
                              " (MAC " + recordText(saved, "MACAddr") + "), not of " + id +
                              " (MAC " + recordText(current, "MACAddr") +
                              "); --clone copies its settings onto " + id);
        }
        next = saved;
    }
    // Passwords are settled before checkRecord, so the checks see the values that will be sent.
    next = settlePasswords(std::move(next), current, a.has("keep-passwords"), passwords, file);
    // The checks of set, for every value: none is sent that set would refuse.
    next = checkRecord(next);
    // No asked keys and wholeRecord true: values that are not sent are listed instead of refused.
    return writeRecord(io, session, device, next, a.has("dry-run"), a.has("yes"), wait, {}, true);
}

// Sends the fixed bytes to the one matching device without checking the result afterwards; success
// means the bytes went out.
int sendCommand(Io& io, Args& a, const Target& target, const std::string& what,
                const std::string& bytes) {
    const std::vector<std::string> adapterList = chosenAdapters(a);
    Session session(adapterList);
    const Answer device = findDevice(io, session, target, waitTime(a), adapterList);
    session.send(device.adapter, bytes, device.from.ip);
    io.out << "sent " << what << " to " << device.id() << " at " << device.from.ip << '\n';
    return Done;
}

int restartCommand(Io& io, Args& a) {
    return sendCommand(io, a, targetOf(a), "restart", protocol::restartCommand());
}

int factoryResetCommand(Io& io, Args& a) {
    const Target target = targetOf(a);
    // The question comes before any query. Without a terminal, --yes is the only way through.
    if (!a.has("yes")) {
        if (!io.terminal)
            throw Refused("factory-reset asks first; without a terminal it needs --yes");
        if (!confirm(io, "Reset " + target.name() + " to its factory settings?"))
            throw Refused("not confirmed; nothing sent");
    }
    return sendCommand(io, a, target, "factory reset", protocol::factoryResetCommand());
}

int upgradeCommand(Io& io, Args& a) {
    const Target target = targetOf(a);
    // Both numbers must parse. Which majors are refused is decided by protocol::upgradeRefused; 0
    // 0 is passed through as given.
    const auto major = protocol::parseVersion(a.positional.at(1));
    const auto minor = protocol::parseVersion(a.positional.at(2));
    if (!major || !minor)
        throw Refused("MAJOR and MINOR must be integers; only versions from V3.0 on have the "
                      "upgrade function, and 0 0 asks for the newest version");
    if (protocol::upgradeRefused(*major))
        throw Refused("major version " + std::to_string(*major) +
                      " cannot be asked for: only versions from V3.0 on have the upgrade "
                      "function; 0 0 asks for the newest version");
    return sendCommand(io, a, target,
                       "upgrade to " + std::to_string(*major) + "." + std::to_string(*minor),
                       protocol::upgradeCommand(*major, *minor));
}

using Runner = std::function<int(Io&, Args&)>;

// The keys must match the names in commandForms, since run looks each name up with at.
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
    // Everything from the command name on, options included, stays positional here, so the
    // command's own parser sees its options.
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
    // --version is answered before --help and before any command is looked at.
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
    // help and verbose are added to every command's parser, so both work after the command name as
    // well.
    args.parser.addOption(help);
    args.parser.addOption(verbose);
    for (const char* o : command->options)
        args.parser.addOption(optionNamed(o));
    std::istringstream syntax(command->syntax);
    for (std::string w; syntax >> w;)
        args.parser.addPositionalArgument(QString::fromStdString(w), argumentHelp(w),
                                          QString::fromStdString(w));
    QStringList commandLine = rest;
    // The parser takes the first element as the program name, so the command name is replaced by
    // it.
    commandLine.front() = QString::fromLatin1(program);
    const auto usage = [&](const std::string& problem) {
        // The problem text may quote arguments or device values, so control characters are
        // escaped.
        io.err << program << ' ' << name << ": " << protocol::escapeControls(problem) << "\n\n"
               << helpFor(*command, args.parser);
        return int(Usage);
    };
    if (!args.parser.parse(commandLine))
        return usage(args.parser.errorText().toStdString());
    // --help given before or after the command name shows that command's help.
    if (args.parser.isSet(help) || top.isSet(help)) {
        io.out << helpFor(*command, args.parser);
        return Done;
    }
    for (const QString& p : args.parser.positionalArguments())
        args.positional.push_back(p.toStdString());
    // Passwords from a file are changes too: set may then do without KEY=VALUE.
    const bool passwordsOnly = std::string_view(command->name) == "set" &&
                               args.has("passwords-from") && args.positional.size() == 1;
    if (!positionalsFit(*command, args.positional.size()) && !passwordsOnly)
        return usage("wrong number of arguments");
    // Every command whose syntax starts with ID needs at least one argument, so front() exists
    // once the count has passed.
    if (std::string_view(command->syntax).starts_with("ID") && args.positional.front().empty())
        return usage("the ID is empty");

    // Diagnostic lines never reach the results: standard error with --verbose, else nowhere.
    const bool talk = top.isSet(verbose) || args.parser.isSet(verbose);
    std::ostream& err = io.err;
    // setSink returns the sink in place before; RestoreSink puts it back when run leaves, by
    // return or by exception.
    const diag::Sink previous = diag::setSink([talk, &err](std::string_view line) {
        if (talk)
            err << line << '\n' << std::flush;
    });
    struct RestoreSink {
        diag::Sink sink;
        ~RestoreSink() { diag::setSink(std::move(sink)); }
    } restoreSink{previous};

    // UsageError and NoAnswerError are caught before std::exception, the base they share, so each
    // gets its own exit code.
    try {
        return runners().at(name)(io, args);
    } catch (const UsageError& e) {
        return usage(e.what());
    } catch (const NoAnswerError& e) {
        io.err << program << ": " << protocol::escapeControls(e.what()) << '\n';
        return NoAnswer;
    } catch (const std::exception& e) {
        io.err << program << ": " << protocol::escapeControls(e.what()) << '\n';
        return Failed;
    }
}

} // namespace cli
