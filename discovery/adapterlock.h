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

// Keeps a second copy of the tool off an adapter this copy is bound to: with address reuse on,
// both could bind it, and the kernel hands each unicast answer to one of them only. The lock is
// a file in the user's runtime directory, held while this object lives; one left by a copy that
// crashed is taken over.
class AdapterLock {
  public:
    // Throws AdapterInUse when another live copy holds (ip, port). When no lock file can be
    // made at all (no writable runtime directory), the adapter is taken unlocked.
    AdapterLock(const std::string& ip, std::uint16_t port);
    ~AdapterLock();
    AdapterLock(const AdapterLock&) = delete;
    AdapterLock& operator=(const AdapterLock&) = delete;

    // The lock file for (ip, port).
    static std::string path(const std::string& ip, std::uint16_t port);

  private:
    std::unique_ptr<QLockFile> file;
};

} // namespace discovery
