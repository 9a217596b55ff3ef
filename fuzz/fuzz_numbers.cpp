#include "check.h"
#include "protocol/hextext.h"
#include "protocol/json.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace {

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Decimal integer text, digit by digit: white space around, one sign, digits, within 64 bits.
std::optional<std::int64_t> referenceInt(std::string_view text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && isAsciiSpace(text[first]))
        ++first;
    while (last > first && isAsciiSpace(text[last - 1]))
        --last;
    bool negative = false;
    if (first < last && (text[first] == '+' || text[first] == '-')) {
        negative = text[first] == '-';
        ++first;
    }
    if (first == last)
        return std::nullopt;
    // The largest magnitude is that of the smallest value, 2^63.
    constexpr std::uint64_t limit = std::uint64_t(1) << 63;
    std::uint64_t magnitude = 0;
    for (std::size_t i = first; i < last; ++i) {
        if (!isDigit(text[i]))
            return std::nullopt;
        const auto digit = std::uint64_t(text[i] - '0');
        if (magnitude > (limit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (negative)
        return magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                                  : -std::int64_t(magnitude);
    if (magnitude == limit)
        return std::nullopt;
    return std::int64_t(magnitude);
}

// Hex text as words between white space: each word an even number of hex digits.
std::optional<std::size_t> referenceHexCount(std::string_view text) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (isAsciiSpace(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !isAsciiSpace(text[end])) {
            if (!isHexDigit(text[end]))
                return std::nullopt;
            ++end;
        }
        if ((end - i) % 2 != 0)
            return std::nullopt;
        count += (end - i) / 2;
        i = end;
    }
    return count;
}

} // namespace

// The integer and hex text parsers agree with the references above on any text, and every
// 64-bit value reads back from its decimal text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(protocol::parseIntText(text) == referenceInt(text));
    FUZZ_CHECK(protocol::hexByteCount(text) == referenceHexCount(text));

    std::int64_t value = 0;
    std::memcpy(&value, data, std::min(size, sizeof value));
    FUZZ_CHECK(protocol::parseIntText(" " + std::to_string(value) + "\t") == value);
    if (value >= 0)
        FUZZ_CHECK(protocol::parseIntText("+" + std::to_string(value)) == value);
    return 0;
}
