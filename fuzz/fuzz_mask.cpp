#include "check.h"
#include "protocol/json.h"
#include "protocol/mask.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::array<std::string_view, 3> secretKeys = {"Password", "WiFiPass", "ModemPass"};

bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The byte ranges of the secret members' values in JSON text that the reader accepted, found by
// walking the grammar: a string value without its quotes, any other value whole.
class SecretValues {
  public:
    explicit SecretValues(std::string_view text) : text(text) { value(); }

    // The text with each range replaced by six stars; a range inside another goes with it.
    std::string masked() {
        std::sort(ranges.begin(), ranges.end());
        std::string out;
        std::size_t at = 0;
        for (const auto& [begin, end] : ranges) {
            if (begin < at)
                continue;
            out.append(text.substr(at, begin - at));
            out += "******";
            at = end;
        }
        out.append(text.substr(at));
        return out;
    }

  private:
    std::string_view text;
    std::size_t at = 0;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;

    void space() {
        while (at < text.size() && isJsonSpace(text[at]))
            ++at;
    }

    void string() {
        ++at;
        while (text[at] != '"')
            at += text[at] == '\\' ? 2 : 1;
        ++at;
    }

    void member() {
        space();
        const std::size_t keyAt = at;
        string();
        const auto key = protocol::readJson(text.substr(keyAt, at - keyAt)).get<std::string>();
        space();
        ++at; // the colon
        space();
        const std::size_t valueAt = at;
        value();
        if (std::find(secretKeys.begin(), secretKeys.end(), key) != secretKeys.end()) {
            if (text[valueAt] == '"')
                ranges.emplace_back(valueAt + 1, at - 1);
            else
                ranges.emplace_back(valueAt, at);
        }
        space();
    }

    void value() {
        space();
        const char first = text[at];
        if (first == '{' || first == '[') {
            const char close = first == '{' ? '}' : ']';
            ++at;
            space();
            if (text[at] == close) {
                ++at;
                return;
            }
            for (;;) {
                if (first == '{')
                    member();
                else
                    value();
                space();
                if (text[at++] == close)
                    return;
            }
        }
        if (first == '"') {
            string();
            return;
        }
        while (at < text.size() && !isJsonSpace(text[at]) && text[at] != ',' && text[at] != ']' &&
               text[at] != '}')
            ++at;
    }
};

bool endsInOddBackslashes(std::string_view text) {
    std::size_t run = 0;
    while (run < text.size() && text[text.size() - run - 1] == '\\')
        ++run;
    return run % 2 == 1;
}

} // namespace

// Masking shows none of a secret:
// - in JSON text that the reader accepts, exactly the values of the secret members are replaced;
// - from a NUL byte on, nothing of the text shows;
// - in any text, a secret member put between two arbitrary parts of it is hidden, whatever
//   the parts do to the pairing of quotes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string masked = protocol::maskPasswords(text);

    bool isJson = true;
    try {
        protocol::readJson(text);
    } catch (const protocol::ProtocolError&) {
        isJson = false;
    }
    if (isJson)
        FUZZ_CHECK(masked == SecretValues(text).masked());

    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        FUZZ_CHECK(masked == protocol::maskPasswords(text.substr(0, nul)) + "<" +
                                 std::to_string(size - nul) +
                                 " bytes from a NUL byte on not shown>");
    }

    // The secret holds the only 0xFF bytes of the text, so no 0xFF may show.
    const std::size_t split = size < 2 ? 0 : (data[size - 1] | data[size - 2] << 8) % (size + 1);
    std::string before(text.substr(0, split));
    std::string after(text.substr(split));
    std::replace(before.begin(), before.end(), '\xff', '\xfe');
    std::replace(after.begin(), after.end(), '\xff', '\xfe');
    // A quote after an odd run of backslashes is escaped and opens no key.
    if (endsInOddBackslashes(before))
        before += '\\';
    // The keys as written, some with escapes; the last is as long as a key can be written.
    constexpr std::array<std::string_view, 6> keys = {
        "Password",
        "WiFiPass",
        "ModemPass",
        "Pass\\u0077ord",
        "\\u0057iFiPas\\u0073",
        "\\u004d\\u006f\\u0064\\u0065\\u006d\\u0050\\u0061\\u0073\\u0073",
    };
    constexpr std::array<std::string_view, 4> gaps = {"", " ", "\r\n\t", "\x01\x1f"};
    const std::string_view key = keys[split % keys.size()];
    const std::string_view gap = gaps[size % gaps.size()];
    const std::string withSecret = before + '"' + std::string(key) + '"' + std::string(gap) + ':' +
                                   std::string(gap) + "\"\xffQz9\xff\"" + after;
    FUZZ_CHECK(protocol::maskPasswords(withSecret).find('\xff') == std::string::npos);
    return 0;
}
