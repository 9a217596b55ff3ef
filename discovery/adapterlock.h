#pragma once

#include <cstdint>
#include <memory>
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

  private:
    std::unique_ptr<QLockFile> file;
};

} // namespace discovery
