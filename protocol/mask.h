#pragma once

#include <string>
#include <string_view>

namespace protocol {

// The text with the values of "Password", "WiFiPass" and "ModemPass" replaced by "******".
// Works on any text, JSON or not, so that a received datagram can be printed safely: a key is
// recognised wherever it stands, also after a record, and nothing from the first NUL byte on is
// shown (a note gives the number of bytes left out).
std::string maskPasswords(std::string_view text);

} // namespace protocol
