#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

class QLockFile;

namespace discovery {

// Thrown when another copy of the tool holds the adapter.
class AdapterInUse : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Keeps a second copy of the tool off an adapter this copy is bound to, with a message that says
// so: its bind would fail anyway, since the endpoint's address and port are not shared, but only
// with "address in use". The lock is a file in a directory of the user's own, held while this
// object lives; one left by a copy that crashed is taken over.
class AdapterLock {
  public:
    // Throws AdapterInUse when another live copy holds (ip, port). When no lock file can be
    // made at all (no directory of the user's own, or one that cannot be written), the adapter
    // is taken unlocked, with a line that says why.
    AdapterLock(const std::string& ip, std::uint16_t port);
    ~AdapterLock();
    AdapterLock(const AdapterLock&) = delete;
    AdapterLock& operator=(const AdapterLock&) = delete;

    // The lock file for (ip, port); empty when there is no directory for it.
    static std::string path(const std::string& ip, std::uint16_t port);

    // The directory for the lock files: `runtime`, the user's runtime directory, or when there is
    // none (empty) or it fails the check below, "serial-net-config-UID" in `temp`, made when
    // missing. Since every user may write to `temp`, another user could make that directory
    // first, or a link of that name, and so hold or fake this user's locks: a directory is taken
    // only when ownDirectory() finds nothing wrong with it. Nothing, and the reason in `why`,
    // when neither directory can be had.
    static std::optional<std::string> directoryFor(const std::string& runtime,
                                                   const std::string& temp, std::string& why);

    // Makes `path` a directory with mode 0700 when nothing is there, then checks it: a
    // directory, no link, owned by the effective user, and no access for anyone else. What is
    // wrong with it, or an empty text.
    static std::string ownDirectory(const std::string& path);

  private:
    std::unique_ptr<QLockFile> file;
};

} // namespace discovery
