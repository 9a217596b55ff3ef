/*
 * Counts the bytes in hexadecimal text by reading hex digits in pairs and skipping ASCII white
 * space between pairs; any other character rejects the whole text.
 */
#include "protocol/hextext.h"

namespace protocol {

namespace {

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

std::optional<std::size_t> hexByteCount(std::string_view text) {
    std::size_t pairs = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (isAsciiSpace(text[i])) {
            ++i;
            continue;
        }
        // A lone last digit fails here, so "abc" yields nothing, and "a b" fails because the space
        // splits a pair.
        if (i + 1 >= text.size() || !isHexDigit(text[i]) || !isHexDigit(text[i + 1]))
            return std::nullopt;
        ++pairs;
        i += 2;
    }
    return pairs;
}

} // namespace protocol
