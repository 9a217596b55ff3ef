#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace protocol {

// Text from the network made safe for a terminal: every control character is written as an
// escape, so that a device ID or a record value can neither steer the terminal (ESC sequences)
// nor break a line in two. Line feed, carriage return, tab, backspace and form feed become
// \n \r \t \b \f; the other C0 controls, DEL and the C1 controls (U+0080 to U+009F in UTF-8)
// become \u00XX, as in JSON. Everything else, backslashes included, is copied unchanged.
std::string escapeControls(std::string_view text);

// The same, appended to `out`: one pass over `text`, and a plain copy when nothing needs an
// escape.
void appendEscaped(std::string& out, std::string_view text);

// escapeControls() makes a text at most this many times as long: one byte can become six.
inline constexpr std::size_t maxEscapeGrowth = 6;

// Whether `text` holds any character escapeControls() changes.
bool hasControls(std::string_view text);

} // namespace protocol
