/*
 * Stores each device's latest datagram text, keyed by its text "DevID", together with its sender.
 * Non-objects and non-text IDs are rejected before anything changes. A known ID is overwritten in
 * place even at the bound, and only a new ID is refused with RegistryFull. find parses the stored
 * text again on each call and adds the sender as "addr".
 */
#include "devicelist/registry.h"

namespace devicelist {

std::string DeviceRegistry::store(const protocol::Json& record, std::string text,
                                  const Address& from) {
    if (!record.is_object())
        throw protocol::ProtocolError("datagram is not a JSON object");
    const protocol::Json& id = protocol::member(record, "DevID");
    // A non-text ID could never be matched to its row again.
    if (!id.is_string())
        throw protocol::ProtocolError("\"DevID\" is not text");
    std::string key = id.get<std::string>();
    const auto it = records.find(key);
    // A known device is replaced even when the registry is full, so a full registry still follows
    // the devices it holds.
    if (it != records.end()) {
        it->second = {std::move(text), from};
        return key;
    }
    if (records.size() >= maxDevices)
        throw RegistryFull("the list is full (" + std::to_string(maxDevices) + " devices)");
    records.emplace(key, Entry{std::move(text), from});
    return key;
}

std::optional<protocol::Json> DeviceRegistry::find(const std::string& id) const {
    const auto it = records.find(id);
    if (it == records.end())
        return std::nullopt;
    // The stored text is parsed again on every call, and "addr" is added to the returned object
    // only, not to what is stored.
    protocol::Json record = protocol::readJson(it->second.text);
    record["addr"] = addrEntry(it->second.from);
    return record;
}

std::optional<Address> DeviceRegistry::address(const std::string& id) const {
    const auto it = records.find(id);
    if (it == records.end())
        return std::nullopt;
    return it->second.from;
}

protocol::Json DeviceRegistry::addrEntry(const Address& from) {
    return protocol::Json::array({from.ip, from.port});
}

} // namespace devicelist
