#include "check.h"
#include "protocol/json.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// The reader's messages name a position at most, never any of the text.
bool quotesNothing(std::string_view message) {
    for (const char c : message) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == ' ' || c == '(' || c == ')';
        if (!plain)
            return false;
    }
    return true;
}

} // namespace

// Any bytes either read as one value or fail with a plain message. A value that was read is
// written in the device layout as ASCII, reads back as the same value, and is written the same
// way again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    protocol::Json value;
    try {
        value = protocol::readJson(text);
    } catch (const protocol::ProtocolError& e) {
        FUZZ_CHECK(std::string_view(e.what()).starts_with("not valid JSON"));
        FUZZ_CHECK(quotesNothing(e.what()));
        return 0;
    }
    FUZZ_CHECK(text.find('\0') == std::string_view::npos);

    const std::string written = protocol::writeJson(value);
    for (const char c : written)
        FUZZ_CHECK(c >= 0x20 && c <= 0x7e);
    const protocol::Json again = protocol::readJson(written);
    FUZZ_CHECK(again == value);
    FUZZ_CHECK(protocol::writeJson(again) == written);
    return 0;
}
