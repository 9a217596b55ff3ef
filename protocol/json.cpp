#include "protocol/json.h"

#include <charconv>

namespace protocol {

namespace {

// Scalars and strings come from the library (escapes, number forms); only the layout of
// objects and arrays is written here, because the devices expect ", " and ": ".
void writeValue(const Json& value, std::string& out) {
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first)
                out += ", ";
            first = false;
            out += Json(key).dump(-1, ' ', true, Json::error_handler_t::strict);
            out += ": ";
            writeValue(member, out);
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out += ", ";
            first = false;
            writeValue(element, out);
        }
        out += ']';
        return;
    }
    case Json::value_t::binary:
        throw ProtocolError("cannot write binary data as a device message");
    default:
        out += value.dump(-1, ' ', true, Json::error_handler_t::strict);
        return;
    }
}

} // namespace

std::string writeJson(const Json& value) {
    std::string out;
    try {
        writeValue(value, out);
    } catch (const Json::exception&) {
        // The library's text names the offending byte; keep the data out of the message.
        throw ProtocolError("cannot write text that is not valid UTF-8");
    }
    return out;
}

Json readJson(std::string_view text) {
    // The parser takes a NUL byte for the end of the text and would read only what comes
    // before it, and it skips a leading byte order mark; a datagram is read whole or not at all.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        throw ProtocolError("not valid JSON (NUL byte at byte " + std::to_string(nul) + ")");
    if (text.starts_with("\xEF\xBB\xBF"))
        throw ProtocolError("not valid JSON (byte order mark at byte 0)");
    // Device messages are flat; deep nesting only costs memory and time, so the parse stops at
    // the first value nested deeper than any message has reason to be.
    const Json::parser_callback_t depthLimit = [](int depth, Json::parse_event_t event, Json&) {
        if (depth >= maxJsonDepth && (event == Json::parse_event_t::object_start ||
                                      event == Json::parse_event_t::array_start))
            throw ProtocolError("not valid JSON (nested deeper than " +
                                std::to_string(maxJsonDepth) + " levels)");
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), depthLimit);
    } catch (const Json::parse_error& e) {
        // The library's message can quote the input, which may hold a password.
        throw ProtocolError("not valid JSON (error at byte " + std::to_string(e.byte) + ")");
    } catch (const Json::exception&) {
        throw ProtocolError("not valid JSON");
    }
}

const Json& member(const Json& record, const std::string& key) {
    if (!record.is_object())
        throw ProtocolError("missing key: " + key + " (not an object)");
    const auto it = record.find(key);
    if (it == record.end())
        throw ProtocolError("missing key: " + key);
    return *it;
}

std::string fieldText(const Json& value) {
    switch (value.type()) {
    case Json::value_t::string:
        return value.get_ref<const std::string&>();
    case Json::value_t::number_integer:
        return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return writeJson(value);
    case Json::value_t::boolean:
        return value.get<bool>() ? "true" : "false";
    default:
        throw ProtocolError(std::string("value is not text, a number or a flag but ") +
                            value.type_name());
    }
}

bool readFlag(const Json& value) {
    if (value.is_boolean())
        return value.get<bool>();
    // Some devices send their flags as 1 and 0; fractions are not flags.
    if (value.is_number_integer()) {
        if (value == 1)
            return true;
        if (value == 0)
            return false;
    }
    throw ProtocolError(std::string("value is not a flag but ") + value.type_name());
}

namespace {

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

std::optional<std::int64_t> parseIntText(std::string_view text) {
    while (!text.empty() && isAsciiSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isAsciiSpace(text.back()))
        text.remove_suffix(1);
    // from_chars takes a minus sign but no plus sign; keep the minus so that the smallest
    // value still fits.
    std::size_t digitsAt = 0;
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    else if (!text.empty() && text.front() == '-')
        digitsAt = 1;
    if (text.size() <= digitsAt || !isAsciiDigit(text[digitsAt]))
        return std::nullopt;
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

} // namespace protocol
