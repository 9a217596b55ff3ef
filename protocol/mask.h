#pragma once

#include <string>
#include <string_view>

namespace protocol {

// The text with the values of "Password", "WiFiPass" and "ModemPass" replaced by "******".
// Works on any text, JSON or not, so that a received datagram can be printed safely.
std::string maskPasswords(std::string_view text);

} // namespace protocol
