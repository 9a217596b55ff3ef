#include "protocol/mask.h"

#include <array>
#include <optional>

namespace protocol {

namespace {

constexpr std::string_view stars = "******";
constexpr std::array<std::string_view, 3> secretKeys = {"Password", "WiFiPass", "ModemPass"};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct StringToken {
    std::size_t end; // index after the closing quote, or the end of the text
    bool closed;
};

// The string token whose opening quote is at `open`; a backslash always takes the next
// character with it, so an escaped quote never ends the token.
StringToken stringToken(std::string_view text, std::size_t open) {
    std::size_t i = open + 1;
    while (i < text.size()) {
        if (text[i] == '\\')
            i += 2;
        else if (text[i] == '"')
            return {i + 1, true};
        else
            ++i;
    }
    return {text.size(), false};
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The ASCII content of a string token with its escapes resolved, so that an escaped key such
// as "Pass\u0077ord" is recognised too. Nothing when it holds anything a key name cannot.
std::optional<std::string> keyName(std::string_view raw) {
    std::string name;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c != '\\') {
            name += c;
            continue;
        }
        if (++i >= raw.size())
            return std::nullopt;
        if (raw[i] != 'u') {
            name += raw[i];
            continue;
        }
        int code = 0;
        for (std::size_t k = 1; k <= 4; ++k) {
            const int digit = i + k < raw.size() ? hexValue(raw[i + k]) : -1;
            if (digit < 0)
                return std::nullopt;
            code = code * 16 + digit;
        }
        if (code >= 0x80)
            return std::nullopt;
        name += static_cast<char>(code);
        i += 4;
    }
    return name;
}

bool isSecretKey(std::string_view raw) {
    const auto name = keyName(raw);
    if (!name)
        return false;
    for (const auto key : secretKeys) {
        if (*name == key)
            return true;
    }
    return false;
}

// End of the value that starts at `at` and is no string: a whole object or array (so that no
// part of it can show), or a bare scalar up to the next delimiter or white space.
std::size_t valueEnd(std::string_view text, std::size_t at) {
    const char first = text[at];
    if (first == '{' || first == '[') {
        int depth = 0;
        std::size_t i = at;
        while (i < text.size()) {
            const char c = text[i];
            if (c == '"') {
                i = stringToken(text, i).end;
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return i + 1;
            ++i;
        }
        return text.size();
    }
    std::size_t i = at;
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' &&
           !isSpace(text[i]))
        ++i;
    return i;
}

} // namespace

std::string maskPasswords(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            out += text[i++];
            continue;
        }
        // Strings are copied whole, so that key-like text inside a value is never taken
        // for a key.
        const auto [end, closed] = stringToken(text, i);
        out.append(text.substr(i, end - i));
        if (!closed || !isSecretKey(text.substr(i + 1, end - i - 2))) {
            i = end;
            continue;
        }
        std::size_t j = end;
        while (j < text.size() && isSpace(text[j]))
            ++j;
        if (j >= text.size() || text[j] != ':') {
            i = end;
            continue;
        }
        ++j;
        while (j < text.size() && isSpace(text[j]))
            ++j;
        out.append(text.substr(end, j - end));
        if (j >= text.size()) {
            i = j;
            continue;
        }
        if (text[j] == '"') {
            // An unclosed password string runs to the end of the text: all of it is masked.
            const auto value = stringToken(text, j);
            out += '"';
            out += stars;
            if (value.closed)
                out += '"';
            i = value.end;
            continue;
        }
        const std::size_t valueStop = valueEnd(text, j);
        if (valueStop > j)
            out += stars;
        i = valueStop;
    }
    return out;
}

} // namespace protocol
