#include "protocol/escape.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace protocol {

namespace {

// Bytes that may start a control character: the C0 controls, DEL, and 0xC2, the lead byte of
// the C1 controls in UTF-8.
constexpr std::array<bool, 256> suspects = [] {
    std::array<bool, 256> table{};
    for (int b = 0; b < 0x20; ++b)
        table[b] = true;
    table[0x7f] = true;
    table[0xc2] = true;
    return table;
}();

bool isSuspect(char c) {
    return suspects[static_cast<unsigned char>(c)];
}

// Index of the first suspect at or after `from`, or the text's size. Lines are mostly clean, so
// eight bytes are checked at a time (bit tricks on one word: a byte below 0x20, 0x7f or 0xc2).
std::size_t nextSuspect(std::string_view text, std::size_t from) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    const auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    std::size_t i = from;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        // Each test is exact about whether the word holds such a byte.
        if ((((word - 0x20 * ones) & ~word & highs) | hasZero(word ^ (0x7f * ones)) |
             hasZero(word ^ (0xc2 * ones))) != 0)
            break;
    }
    for (; i < text.size(); ++i)
        if (isSuspect(text[i]))
            return i;
    return text.size();
}

// Length of the control character at `at` (1 or 2 bytes), or 0 when the suspect there is none.
std::size_t controlLength(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte != 0xc2)
        return 1;
    if (at + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + 1]);
        if (next >= 0x80 && next <= 0x9f)
            return 2;
    }
    return 0;
}

void appendEscape(std::string& out, unsigned code) {
    switch (code) {
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    case '\b':
        out += "\\b";
        return;
    case '\f':
        out += "\\f";
        return;
    default:
        break;
    }
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\u00";
    out += digits[(code >> 4) & 0xf];
    out += digits[code & 0xf];
}

} // namespace

void appendEscaped(std::string& out, std::string_view text) {
    std::size_t copied = 0; // text before this index is in `out`
    for (std::size_t i = nextSuspect(text, 0); i < text.size(); i = nextSuspect(text, i + 1)) {
        const std::size_t length = controlLength(text, i);
        if (length == 0)
            continue;
        out.append(text.substr(copied, i - copied));
        // A C1 control's code point is its second byte.
        appendEscape(out, static_cast<unsigned char>(text[i + length - 1]));
        i += length - 1;
        copied = i + 1;
    }
    out.append(text.substr(copied));
}

std::string escapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
}

bool hasControls(std::string_view text) {
    for (std::size_t i = nextSuspect(text, 0); i < text.size(); i = nextSuspect(text, i + 1))
        if (controlLength(text, i) > 0)
            return true;
    return false;
}

} // namespace protocol
