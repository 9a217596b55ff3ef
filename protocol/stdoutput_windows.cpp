// Standard output on Windows: WriteFile on the standard output handle, which passes the bytes
// on unchanged (the C runtime's text mode would turn each "\n" into "\r\n").
#include "protocol/stdoutput.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

namespace diag::stdoutput {

void prepareWriter() {
    // Nothing to do: a pipe whose reader is gone makes WriteFile fail (ERROR_NO_DATA); there is
    // no signal.
}

bool writeAll(std::string_view text) {
    // Looked up at each write: a program without a console has none, and tests redirect it.
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
        return false;
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(out, at, piece, &written, nullptr) || written == 0)
            return false;
        at += written;
        left -= written;
    }
    return true;
}

} // namespace diag::stdoutput
