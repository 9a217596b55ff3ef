// serial-net-device: plays one or more serial-to-network devices on UDP so that the configuration
// tool can be tried and tested without hardware. See usage() for the command line.

#include "protocol/diag.h"
#include "protocol/json.h"
#include "protocol/messages.h"
#include "protocol/netvalues.h"
#include "tools/devicesocket.h"
#include "tools/virtualdevice_core.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Printed to stdout for --help, and to stderr after any UsageError.
constexpr const char* usageText =
    R"(usage: serial-net-device [OPTION]... ADDRESS...

Plays one simulated device per IPv4 ADDRESS. Each device listens on ADDRESS, UDP port 5002,
answers the configuration query {"Command": "config"} with its device record, sent to the
sender's address on port 5003, and applies configuration commands to its record. "reboot" and
"update" are only reported, "reload" restores the initial record. Every received datagram is
printed as one line with passwords masked. Runs until SIGINT or SIGTERM.

Options:
  --mode MODE        work mode of the built-in record (default TCPServer); one of
                     VornCloud TCPServer TCPClient UDPServer UDPClient HTTPClient VSPD
                     ModbusTCP->RTU ModbusTCP->ASCII ModbusRTU->TCP ModbusASCII->TCP MQTT
  --type DEVTYPE     device type (default SNC-100); a type containing "WiFi" adds the WiFi
                     keys, one containing "GPRS", "LTE" or "CAT" the modem keys,
                     e.g. SNC-100-WiFi, SNC-100-LTE, SNC-100-WiFi-LTE
  --id DEVID         device ID for every device (default: "VD" and the address in hex,
                     e.g. VD7F00002A for 127.0.0.42)
  --record FILE      take the initial record from a JSON file instead (--id still applies;
                     --mode and --type are ignored)
  --port N           port the devices listen on (default 5002)
  --reply-port N     port the answers go to (default 5003)
  --broadcast        send answers to 255.255.255.255 instead of the sender's address
  --unicast-only     do not receive broadcast datagrams (by default every device also takes
                     the datagrams broadcast to 255.255.255.255 on its port)
  --log FILE         append every received datagram to FILE, its exact bytes as one line of
                     lowercase hex per datagram
  --help             show this text
  --version          show the version
)";

// Defaults apply to whatever the command line leaves unset. Repeating an option keeps its last
// value.
struct Options {
    std::string mode = "TCPServer";
    std::string type = "SNC-100";
    // When set, it overwrites DevID in every device's record, whether the record is built in or
    // read from --record.
    std::optional<std::string> id;
    std::optional<std::string> recordFile;
    std::optional<std::string> logFile;
    int port = protocol::devicePort;
    int replyPort = protocol::toolPort;
    bool broadcastAnswers = false;
    // Cleared by --unicast-only. It only has an effect where broadcastsNeedOwnSocket() is true,
    // since it only decides whether the extra broadcast socket is opened.
    bool listenBroadcast = true;
    // Set by --version, which stops parsing at once, before the check for a missing address.
    bool showVersion = false;
    std::vector<std::string> addresses;
};

// Separates command-line mistakes (exit 2, with the usage text) from failures while running (exit
// 1).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Accepts only 1 to 65535, so "0" or "70000" throws a UsageError naming the text.
int portNumber(const std::string& text) {
    const auto value = protocol::parseIntText(text);
    if (!value || *value < 1 || *value > 65535) {
        throw UsageError("not a port number: " + text);
    }
    return static_cast<int>(*value);
}

// Returns nothing when --help was asked for.
std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    // Skips argv[0], the program name.
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Consumes the next argument as the option's value by advancing i. Anything there is
        // taken, so "--mode --port" makes "--port" the mode.
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) {
                throw UsageError(arg + " needs a value");
            }
            return args[++i];
        };
        // Returns at once, so arguments after --help or --version are never checked.
        if (arg == "--help" || arg == "-h") {
            return std::nullopt;
        } else if (arg == "--version") {
            options.showVersion = true;
            return options;
        } else if (arg == "--mode") {
            options.mode = value();
            if (!vdev::isWorkMode(options.mode)) {
                throw UsageError("unknown work mode: " + options.mode);
            }
        } else if (arg == "--type") {
            options.type = value();
        } else if (arg == "--id") {
            options.id = value();
        } else if (arg == "--record") {
            options.recordFile = value();
        } else if (arg == "--log") {
            options.logFile = value();
        } else if (arg == "--port") {
            options.port = portNumber(value());
        } else if (arg == "--reply-port") {
            options.replyPort = portNumber(value());
        } else if (arg == "--broadcast") {
            options.broadcastAnswers = true;
        } else if (arg == "--unicast-only") {
            options.listenBroadcast = false;
        } else if (arg.starts_with("-")) {
            throw UsageError("unknown option: " + arg);
        } else {
            if (!protocol::isDottedQuad(arg)) {
                throw UsageError("not an IPv4 address: " + arg);
            }
            options.addresses.push_back(arg);
        }
    }
    // At least one address is required, since each address becomes one device.
    if (options.addresses.empty()) {
        throw UsageError("no device address given");
    }
    return options;
}

// Reads the whole file as bytes. A parse failure comes from readJson; only a non-object value is
// reported here.
protocol::Json recordFromFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    protocol::Json record = protocol::readJson(text);
    if (!record.is_object()) {
        throw std::runtime_error(path + " does not hold a JSON object");
    }
    return record;
}

// One simulated device and the socket bound to its own address, which is also the source of its
// answers.
struct Endpoint {
    vdev::Device device;
    std::unique_ptr<vdev::DeviceSocket> socket;
};

// Owns the devices, their sockets, the optional log and the extra broadcast socket, and dispatches
// each datagram to the devices it concerns.
class Simulator {
  public:
    explicit Simulator(const Options& options) : options_(options) {
        // The log is opened first, so that a bad log path fails before any socket is bound.
        if (options.logFile) {
            log_.open(*options.logFile, std::ios::app | std::ios::binary);
            if (!log_) {
                throw std::runtime_error("cannot open log file " + *options.logFile);
            }
        }
        // The file record is read once and copied into each device, so every device starts from
        // the same text, apart from --id.
        const std::optional<protocol::Json> fileRecord =
            options.recordFile ? std::optional(recordFromFile(*options.recordFile)) : std::nullopt;
        for (const std::string& address : options.addresses) {
            auto endpoint = std::make_unique<Endpoint>();
            protocol::Json record =
                fileRecord ? *fileRecord
                           : vdev::builtInRecord(options.id.value_or(vdev::defaultDevId(address)),
                                                 address, options.mode, options.type);
            if (options.id) {
                record["DevID"] = *options.id;
            }
            // The device's record and initial copy start out equal, so a later "reload" returns to
            // exactly this record, including the --id override.
            endpoint->device = {address, record, record};
            // Each socket is bound to its device's address on the listening port. SO_BROADCAST is
            // set only when answers go to 255.255.255.255.
            endpoint->socket = std::make_unique<vdev::DeviceSocket>(
                address, std::uint16_t(options.port), options.broadcastAnswers);
            endpoints_.push_back(std::move(endpoint));
        }
        // The broadcast socket shares the port and is added last. A failing bind anywhere throws,
        // and main then ends with exit code 1.
        if (options.listenBroadcast && vdev::broadcastsNeedOwnSocket()) {
            broadcast_ = std::make_unique<vdev::DeviceSocket>("255.255.255.255",
                                                              std::uint16_t(options.port), false);
        }
        for (const auto& endpoint : endpoints_) {
            const protocol::Json& r = endpoint->device.record;
            diag::line("device " + endpoint->device.address + ':' + std::to_string(options.port) +
                       " listening: DevID " + describe(r, "DevID") + " DevType " +
                       describe(r, "DevType") + " WorkMode " + describe(r, "WorkMode"));
        }
    }

    void run() {
        // The order is devices first, then the broadcast socket. With 3 devices, positions 0 to 2
        // are the devices and position 3 is the broadcast socket, which maps to a null target.
        std::vector<vdev::DeviceSocket*> sockets;
        for (const auto& endpoint : endpoints_) {
            sockets.push_back(endpoint->socket.get());
        }
        if (broadcast_) {
            sockets.push_back(broadcast_.get());
        }
        for (;;) {
            const std::vector<std::size_t> ready = vdev::waitForDatagrams(sockets);
            // An empty result from the wait means a stop was requested.
            if (ready.empty()) {
                break;
            }
            for (const std::size_t i : ready) {
                receive(i < endpoints_.size() ? endpoints_[i].get() : nullptr, *sockets[i]);
            }
        }
        diag::line("stopped");
    }

  private:
    // "(none)" stands in for a missing key, so a file record without DevID still gets a listening
    // line.
    static std::string describe(const protocol::Json& record, const char* key) {
        const auto it = record.find(key);
        return it == record.end() ? std::string("(none)") : protocol::fieldText(*it);
    }

    // A datagram for one device, or for all of them when it came in by broadcast.
    void receive(Endpoint* target, vdev::DeviceSocket& socket) {
        // A failed read is printed, and the datagram is skipped. The hex line is written and
        // flushed before handling, so the log keeps every datagram, including those later ignored.
        std::string bytes;
        vdev::Peer sender;
        std::string error;
        if (!socket.receive(bytes, sender, error)) {
            diag::line("receive failed: " + error);
            return;
        }
        if (log_.is_open()) {
            log_ << vdev::hexBytes(bytes) << '\n' << std::flush;
        }
        // A null target means a broadcast. Every device then handles it in turn, and each one may
        // answer.
        for (const auto& endpoint : endpoints_) {
            if (target == nullptr || target == endpoint.get()) {
                handle(*endpoint, bytes, sender, target == nullptr);
            }
        }
    }

    // Prints the datagram with passwords masked, then lets handleDatagram change the device's
    // record. An exception drops the datagram for this device only.
    void handle(Endpoint& endpoint, std::string_view bytes, const vdev::Peer& sender,
                bool broadcast) {
        const std::string& name = endpoint.device.address;
        diag::line(name + " received " + std::to_string(bytes.size()) + " bytes from " +
                   vdev::text(sender) + (broadcast ? " (broadcast)" : "") + ": " +
                   vdev::printable(bytes));
        vdev::Reaction reaction;
        try {
            reaction = vdev::handleDatagram(endpoint.device, bytes);
        } catch (const std::exception& e) {
            diag::line(name + " error: " + e.what());
            return;
        }
        diag::line(name + ' ' + reaction.note);
        if (!reaction.answer) {
            return;
        }
        const vdev::Peer to{options_.broadcastAnswers ? "255.255.255.255" : sender.ip,
                            std::uint16_t(options_.replyPort)};
        std::string error;
        const long sent = endpoint.socket->send(*reaction.answer, to, error);
        if (sent < 0) {
            diag::line(name + " send to " + vdev::text(to) + " failed: " + error);
        } else {
            diag::line(name + " sent " + std::to_string(sent) + " bytes to " + vdev::text(to));
        }
    }

    // Only a reference, so the Options must outlive the Simulator, as they do in main.
    const Options& options_;
    std::ofstream log_;
    std::vector<std::unique_ptr<Endpoint>> endpoints_;
    std::unique_ptr<vdev::DeviceSocket> broadcast_;
};

} // namespace

// Exit codes: 0 for --help or --version, 2 for a usage error, 1 for a failure while setting up or
// running.
int main(int argc, char** argv) {
    std::optional<Options> options;
    try {
        options = parseOptions(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << "serial-net-device: " << e.what() << "\n\n" << usageText;
        return 2;
    }
    if (!options) {
        std::cout << usageText;
        return 0;
    }
    if (options->showVersion) {
        std::cout << "serial-net-device " SNC_VERSION "\n";
        return 0;
    }
    // Called before the Simulator is built. On POSIX, a SIGINT during setup then stays pending and
    // ends the first wait, instead of killing the process.
    vdev::catchStopRequests();
    try {
        Simulator simulator(*options);
        simulator.run();
    } catch (const std::exception& e) {
        diag::line(std::string("serial-net-device: ") + e.what());
        return 1;
    }
    return 0;
}
