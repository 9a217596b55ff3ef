#pragma once

#include "protocol/json.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

// The behaviour of one simulated serial-to-network device, without any socket: its built-in
// device records and what it does with each datagram it receives.
namespace vdev {

using protocol::Json;

bool isWorkMode(std::string_view name);

// "VD" and the eight hex digits of the IPv4 address, e.g. "VD7F00002A" for 127.0.0.42.
std::string defaultDevId(const std::string& address);

// A complete record: the common keys, the keys of `workMode`, and the WiFi and modem keys that
// `devType` calls for. Values are plausible settings for a device at `address`.
Json builtInRecord(const std::string& devId, const std::string& address,
                   const std::string& workMode, const std::string& devType);

struct Device {
    std::string address;
    Json initial; // the record "reload" returns to
    Json record;  // the current settings, as the next query reports them
};

struct Reaction {
    std::optional<std::string> answer; // datagram to send back (the record), if any
    std::string note;                  // one diagnostic line saying what was done
};

// Applies one received datagram to the device.
Reaction handleDatagram(Device& device, std::string_view bytes);

// The text made fit for one diagnostic line: passwords masked, control bytes as \xNN.
std::string printable(std::string_view bytes);

// Lowercase hex of every byte, for the wire log.
std::string hexBytes(std::string_view bytes);

} // namespace vdev
