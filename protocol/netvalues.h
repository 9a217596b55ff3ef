#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace protocol {

// Checks of the network values a configuration command carries; a device that takes a malformed
// one may become unreachable.

// An IPv4 address in dotted-decimal form: four decimal parts of 0 to 255, nothing else.
std::optional<std::uint32_t> parseDottedQuad(std::string_view text);
bool isDottedQuad(std::string_view text);
// A dotted-quad network mask whose one bits are contiguous from the top (255.255.255.0).
bool isNetMask(std::string_view text);
// A host name or address as a device resolves it: any text without blanks or control
// characters (the text is UTF-8; Unicode blanks such as U+3000 count too).
bool isHostText(std::string_view text);
// A UDP or TCP port number.
bool isPort(std::int64_t value);

} // namespace protocol
