#include "devicelist/registry.h"

namespace devicelist {

const protocol::Json& DeviceRegistry::store(protocol::Json record, const Address& from) {
    if (!record.is_object())
        throw protocol::ProtocolError("datagram is not a JSON object");
    const protocol::Json& id = protocol::member(record, "DevID");
    // A non-text ID could never be matched to its row again.
    if (!id.is_string())
        throw protocol::ProtocolError("\"DevID\" is not text");
    std::string key = id.get<std::string>();
    record["addr"] = protocol::Json::array({from.ip, from.port});
    protocol::Json& slot = records[std::move(key)];
    slot = std::move(record);
    return slot;
}

const protocol::Json* DeviceRegistry::find(const std::string& id) const {
    const auto it = records.find(id);
    return it == records.end() ? nullptr : &it->second;
}

Address DeviceRegistry::address(const protocol::Json& record) {
    const protocol::Json& addr = protocol::member(record, "addr");
    if (!addr.is_array() || addr.size() != 2 || !addr[0].is_string() ||
        !addr[1].is_number_unsigned())
        throw protocol::ProtocolError("registry entry has no sender address");
    return {addr[0].get<std::string>(), addr[1].get<std::uint16_t>()};
}

} // namespace devicelist
