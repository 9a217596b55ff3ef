#include "cli/terminal.h"

#include "protocol/escape.h"

namespace cli {

EscapingBuffer::~EscapingBuffer() {
    // A byte still held ends the text: it begins no control character.
    if (leadHeld)
        target->sputc('\xc2');
    target->pubsync();
}

bool EscapingBuffer::put(std::string_view text) {
    if (text.empty())
        return true;
    escaped.clear();
    if (leadHeld) {
        leadHeld = false;
        const auto next = static_cast<unsigned char>(text.front());
        if (next >= 0x80 && next <= 0x9f) {
            protocol::appendEscaped(escaped, std::string{'\xc2', text.front()});
            text.remove_prefix(1);
        } else {
            escaped += '\xc2';
        }
    }
    if (!text.empty() && static_cast<unsigned char>(text.back()) == 0xc2) {
        leadHeld = true;
        text.remove_suffix(1);
    }
    // Line feeds pass; everything between them is escaped.
    for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;) {
        protocol::appendEscaped(escaped, text.substr(0, end));
        escaped += '\n';
        text.remove_prefix(end + 1);
    }
    protocol::appendEscaped(escaped, text);
    const auto size = static_cast<std::streamsize>(escaped.size());
    return target->sputn(escaped.data(), size) == size;
}

EscapingBuffer::int_type EscapingBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return put(std::string_view(&byte, 1)) ? c : traits_type::eof();
}

std::streamsize EscapingBuffer::xsputn(const char* s, std::streamsize n) {
    return put(std::string_view(s, static_cast<std::size_t>(n))) ? n : 0;
}

int EscapingBuffer::sync() {
    // A byte held back stays so until the next byte or the end: a flush between the two bytes of
    // a control character must not let it through.
    return target->pubsync();
}

} // namespace cli
