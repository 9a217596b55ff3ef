#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace protocol {

// Members keep the order in which they were added: device messages are written in that order.
using Json = nlohmann::ordered_json;

// A failure of reading or converting device data. Its text never quotes the input.
class ProtocolError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Writes a value in the device wire layout: ", " between members, ": " after keys, no other
// white space, pure ASCII with lowercase \u escapes (surrogate pairs above U+FFFF).
std::string writeJson(const Json& value);

// Arrays and objects nest at most this deep in a text that readJson takes.
inline constexpr int maxJsonDepth = 32;

// Parses any JSON text: one value with only JSON white space around it, no NUL byte anywhere and
// nesting at most maxJsonDepth deep. Throws ProtocolError (without quoting the text) otherwise.
Json readJson(std::string_view text);

// Record value readers. Each throws ProtocolError naming the key when the key is missing or the
// value has the wrong type.
const Json& member(const Json& record, const std::string& key);
// Text shown in a form field: a string as it is, an integer in decimal, a fraction as written
// by the writer (1.5), a flag as "true"/"false".
std::string fieldText(const Json& value);
// A flag: true/false, or the numbers 1/0.
bool readFlag(const Json& value);

// Decimal integer text: optional ASCII white space around, one optional sign, digits.
// Anything else, including the empty text or a value outside 64 bits, gives nothing.
std::optional<std::int64_t> parseIntText(std::string_view text);

} // namespace protocol
