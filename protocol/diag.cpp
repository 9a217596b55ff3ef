#include "protocol/diag.h"

#include <iostream>
#include <mutex>
#include <string>

namespace diag {

void line(std::string_view text) {
    static std::mutex mutex;
    std::string out;
    out.reserve(text.size() + 1);
    out.append(text);
    out += '\n';
    const std::lock_guard lock(mutex);
    std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
    std::cout.flush();
}

} // namespace diag
