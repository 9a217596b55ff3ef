#pragma once

#include "discovery/address.h"
#include "protocol/json.h"

#include <cstddef>
#include <string>
#include <unordered_map>

namespace devicelist {

// The latest record of every device that answered, by its "DevID", each with the entry "addr"
// holding the sender of the datagram that brought it. A newer record replaces the older one
// whole; nothing is ever removed.
class DeviceRegistry {
  public:
    // Stores `record` (a JSON object with a text "DevID") with "addr" set to `from`, and returns
    // the stored copy. Throws protocol::ProtocolError, storing nothing, for any other value.
    const protocol::Json& store(protocol::Json record, const Address& from);

    // The record under `id`, or none.
    const protocol::Json* find(const std::string& id) const;
    std::size_t size() const { return records.size(); }

    // The sender address kept in a stored record; throws protocol::ProtocolError without one.
    static Address address(const protocol::Json& record);

  private:
    std::unordered_map<std::string, protocol::Json> records;
};

} // namespace devicelist
