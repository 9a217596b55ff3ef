#pragma once

// What the benchmark's modes share: the options, the roles' reports to the controlling process,
// the child processes that run the roles, the network they run over, and the tool's window.
//
// The program re-executes itself in a role (--role). Each role reports to the controlling
// process on descriptor 3, one line of `word key=value...` each.

#include "tests/netns.h"
#include "tools/bench_role.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <netinet/in.h>
#include <sys/types.h>

namespace bench {

// CPU time of the calling thread, in nanoseconds.
long long threadCpuTime();

sockaddr_in socketAddress(const std::string& ip, std::uint16_t port);
// A UDP socket bound to (ip, port), or -1.
int boundSocket(const std::string& ip, std::uint16_t port);

// ---- the controlling process ----------------------------------------------------------------

extern volatile std::sig_atomic_t interrupted;

using Fields = std::map<std::string, long long>;

// `word k=v k=v` into its values.
Fields fieldsOf(const std::string& line);

// Who a child process runs as, when not as we do.
struct RunAs {
    uid_t uid = 0;
    gid_t gid = 0;
};

// A role running in a process of its own, in network namespace `ns` (empty: ours), reporting
// through a pipe; as `as` when given.
class Child {
  public:
    Child(const std::string& self, const std::vector<std::string>& args, const std::string& ns,
          std::optional<RunAs> as = std::nullopt);
    ~Child() { stop(1s); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line reported, or nothing (and `why`) when the child ends without one, the time
    // runs out or we are interrupted.
    std::optional<std::string> next(std::chrono::milliseconds timeout);
    // Waits `grace` for the child to end, then kills it.
    void stop(std::chrono::milliseconds grace);
    // Sends the child a signal, while it runs.
    void signal(int sig);
    // The child has closed its end of the pipe: it has ended.
    bool ended() const { return closed; }

    std::string why;

  private:
    bool closed = false;
    pid_t pid = -1;
    int fd = -1;
    std::string pending;
};

// What went wrong: the role's own words, or why it said nothing.
std::string failure(const std::optional<std::string>& line, const Child& child);

// What every role of one run is told, and where the controlling process runs them.
struct Setup {
    Options options;
    std::string self;   // this program
    std::string toolNs; // empty on loopback
    std::string peerNs;
    std::string network;         // in words, for the results
    std::optional<RunAs> toolAs; // the tool's user, when not ours
};

// The arguments that start `role` with the run's options.
std::vector<std::string> roleArgs(const Setup& s, const char* role);

// Makes the controlling process ready: an offscreen Qt platform unless a display is there,
// interruption noted instead of ending us, no end by a reader that stops early.
void prepareController();

// The run's network, while this lives. As root a veth link between two network namespaces, the
// tool's and the sender's; otherwise, or when asked, loopback. Sets the addresses, namespaces,
// description and ID prefix of `s`; the tool's runtime directory belongs to `s.toolAs`, when
// set. Needs a QCoreApplication.
class Network {
  public:
    explicit Network(Setup& s);
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

  private:
    TestNetwork net;
    std::optional<std::filesystem::path> runtimeDir;
};

// net.core.rmem_max set to `value` for as long as this lives, when a value above 0 is given;
// the old value is restored after.
class RmemMax {
  public:
    explicit RmemMax(long long value);
    ~RmemMax();
    RmemMax(const RmemMax&) = delete;
    RmemMax& operator=(const RmemMax&) = delete;

    // The value asked for is in place (or none was asked for).
    bool ok() const { return asked <= 0 || set == asked; }
    // "net.core.rmem_max N", and the value restored after the run.
    std::string text() const;

  private:
    long long asked;
    long long old = 0;
    long long set = 0;
};

// Sets `s.toolAs` from `s.options.user`, when given: false, and why in `said`, when there is no
// such user or we are not root; otherwise the tool's user in words in `said`.
bool chooseUser(Setup& s, std::string& said);

// The load average over 1, 5 and 15 minutes.
std::string loadAverage();

double ms(long long ns);
double mib(long long kib);

} // namespace bench
