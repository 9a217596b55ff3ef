#pragma once

#include "discovery/address.h"
#include "protocol/json.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace devicelist {

// Thrown when a new device would go beyond the registry's bound.
class RegistryFull : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The latest record of every device that answered, by its "DevID", with the sender of the
// datagram that brought it. A newer record replaces the older one whole; nothing is removed but
// by clear(). Records are kept as their datagram text, which is parsed again when one is asked
// for: a device costs little more than its datagram, whatever a record holds.
class DeviceRegistry {
  public:
    static constexpr std::size_t defaultMaxDevices = 65536;

    explicit DeviceRegistry(std::size_t maxDevices = defaultMaxDevices) : maxDevices(maxDevices) {}

    // Checks `record`, parsed from `text` (a JSON object with a text "DevID"), and stores the
    // text under that ID with its sender. Returns the ID. Throws protocol::ProtocolError for any
    // other value, and RegistryFull for a new device beyond the bound; nothing is stored then.
    std::string store(const protocol::Json& record, std::string text, const Address& from);

    // The record under `id` with the entry "addr" added (the sender, as an array of address
    // text and port), or none.
    std::optional<protocol::Json> find(const std::string& id) const;
    // The sender of the record under `id`, or none.
    std::optional<Address> address(const std::string& id) const;
    std::size_t size() const { return records.size(); }
    std::size_t maxSize() const { return maxDevices; }
    // For tests: another bound; records beyond it stay until clear().
    void setMaxSize(std::size_t n) { maxDevices = n; }
    // Forgets every record: a full registry starts afresh.
    void clear() { records.clear(); }

    // The "addr" entry for a sender.
    static protocol::Json addrEntry(const Address& from);

  private:
    struct Entry {
        std::string text;
        Address from;
    };
    std::unordered_map<std::string, Entry> records;
    std::size_t maxDevices;
};

} // namespace devicelist
