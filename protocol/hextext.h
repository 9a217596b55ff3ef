#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace protocol {

// Number of bytes in hexadecimal text (pairs of hex digits, ASCII white space allowed before,
// between and after pairs, never inside one), or nothing when the text is not hexadecimal text.
std::optional<std::size_t> hexByteCount(std::string_view text);

// The longest registration or heartbeat packet a device takes, in bytes.
inline constexpr std::size_t maxHexBytes = 40;

} // namespace protocol
