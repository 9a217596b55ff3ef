#include "protocol/netvalues.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <string>

namespace protocol {

std::optional<std::uint32_t> parseDottedQuad(std::string_view text) {
    // inet_pton takes exactly four decimal parts; inet_aton's short and octal forms are refused.
    const std::string copy(text);
    if (copy.size() != text.size()) // an embedded NUL
        return std::nullopt;
    in_addr address{};
    if (::inet_pton(AF_INET, copy.c_str(), &address) != 1)
        return std::nullopt;
    return ntohl(address.s_addr);
}

bool isDottedQuad(std::string_view text) {
    return parseDottedQuad(text).has_value();
}

bool isNetMask(std::string_view text) {
    const auto mask = parseDottedQuad(text);
    if (!mask)
        return false;
    // The zero bits below the ones, plus one, is a power of two exactly when they are contiguous.
    const std::uint32_t hostBits = ~*mask;
    return (hostBits & (hostBits + 1)) == 0;
}

namespace {

// Decodes the next code point of UTF-8 text; a malformed byte is taken as itself.
char32_t nextCodePoint(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    int length = lead < 0x80           ? 1
                 : (lead >> 5) == 0x6  ? 2
                 : (lead >> 4) == 0xE  ? 3
                 : (lead >> 3) == 0x1E ? 4
                                       : 1;
    if (i + std::size_t(length) > text.size())
        length = 1;
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k)
        cp = (cp << 6) | (byte(i + std::size_t(k)) & 0x3F);
    i += std::size_t(length);
    return cp;
}

bool isBlankOrControl(char32_t c) {
    if (c <= 0x20 || (c >= 0x7F && c <= 0xA0))
        return true; // C0 controls, blank, DEL, C1 controls, no-break space
    return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

} // namespace

bool isHostText(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
        if (isBlankOrControl(nextCodePoint(text, i)))
            return false;
    return true;
}

bool isPort(std::int64_t value) {
    return value >= 0 && value <= 65535;
}

} // namespace protocol
