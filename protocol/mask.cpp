#include "protocol/mask.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace protocol {

namespace {

constexpr std::string_view stars = "******";
constexpr std::array<std::string_view, 3> secretKeys = {"Password", "WiFiPass", "ModemPass"};
// The longest key token that can spell one of the keys: every character a \u escape.
constexpr std::size_t maxKeyToken = 9 * 6;

// JSON white space, and in broken text any other control byte: neither may separate a key
// from its value unnoticed.
bool isBlank(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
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

// Index after the closing quote of the secret key whose opening quote is at `open`, or nothing
// when the token there is no secret key.
std::optional<std::size_t> secretKeyEnd(std::string_view text, std::size_t open) {
    const std::size_t limit = std::min(text.size(), open + 2 + maxKeyToken);
    std::size_t i = open + 1;
    while (i < limit) {
        if (text[i] == '\\') {
            i += 2;
        } else if (text[i] == '"') {
            if (isSecretKey(text.substr(open + 1, i - open - 1)))
                return i + 1;
            return std::nullopt;
        } else {
            ++i;
        }
    }
    return std::nullopt;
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
           text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r')
        ++i;
    return i;
}

// Bytes replaced by the stars; empty for an empty string value, whose quotes stay.
struct Hidden {
    std::size_t begin;
    std::size_t end;
};

// The value of the secret key whose token ends at `keyEnd`, when a colon follows the key.
std::optional<Hidden> secretValue(std::string_view text, std::size_t keyEnd) {
    std::size_t j = keyEnd;
    while (j < text.size() && isBlank(text[j]))
        ++j;
    if (j >= text.size() || text[j] != ':')
        return std::nullopt;
    ++j;
    while (j < text.size() && isBlank(text[j]))
        ++j;
    if (j >= text.size())
        return std::nullopt;
    if (text[j] == '"') {
        // An unclosed password string runs to the end of the text: all of it is hidden.
        const auto value = stringToken(text, j);
        return Hidden{j + 1, value.closed ? value.end - 1 : value.end};
    }
    const std::size_t stop = valueEnd(text, j);
    if (stop == j)
        return std::nullopt;
    return Hidden{j, stop};
}

// Whether the character at `at` follows an odd run of backslashes, the last of which escapes it.
bool isEscaped(std::string_view text, std::size_t at) {
    std::size_t run = 0;
    while (run < at && text[at - run - 1] == '\\')
        ++run;
    return run % 2 == 1;
}

std::string maskText(std::string_view text) {
    // Every quote that no backslash escapes may open a key, also where a scan from the start
    // would be inside a string: in text that is no JSON (a record with more text after it, two
    // records, a record cut short) the pairing of the quotes cannot be trusted. In JSON, such a
    // quote opens or closes a string, and only a key's opening quote is followed by a key name,
    // its closing quote and a colon, so JSON text is masked exactly.
    std::vector<Hidden> hidden;
    for (std::size_t p = text.find('"'); p != std::string_view::npos; p = text.find('"', p + 1)) {
        if (isEscaped(text, p))
            continue;
        const auto keyEnd = secretKeyEnd(text, p);
        if (!keyEnd)
            continue;
        if (const auto value = secretValue(text, *keyEnd))
            hidden.push_back(*value);
    }
    std::sort(hidden.begin(), hidden.end(),
              [](const Hidden& a, const Hidden& b) { return a.begin < b.begin; });

    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t k = 0; k < hidden.size();) {
        // Overlapping values (a secret inside a secret object) are hidden as one.
        std::size_t end = hidden[k].end;
        const std::size_t begin = hidden[k].begin;
        for (++k; k < hidden.size() && hidden[k].begin <= end; ++k)
            end = std::max(end, hidden[k].end);
        out.append(text.substr(at, begin - at));
        out += stars;
        at = end;
    }
    out.append(text.substr(at));
    return out;
}

} // namespace

std::string maskPasswords(std::string_view text) {
    // A NUL byte ends what a device meant to send; what follows is left over from earlier
    // messages in its buffer and may hold part of a secret without its key, so none of it shows.
    const std::size_t nul = text.find('\0');
    std::string out = maskText(text.substr(0, nul));
    if (nul != std::string_view::npos) {
        // Appended piece by piece: GCC 12 at -O3 takes `"<" + std::string` for an overlapping
        // copy (-Wrestrict, a false positive inside libstdc++).
        out += '<';
        out += std::to_string(text.size() - nul);
        out += " bytes from a NUL byte on not shown>";
    }
    return out;
}

} // namespace protocol
