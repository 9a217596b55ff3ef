#include "protocol/diag.h"

#include <iostream>
#include <mutex>
#include <string>
#include <utility>

namespace diag {
namespace {
std::mutex mutex;
Sink sink;
} // namespace

void line(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    out.append(text);
    out += '\n';
    const std::lock_guard lock(mutex);
    if (sink) {
        sink(text);
        return;
    }
    std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
    std::cout.flush();
}

Sink setSink(Sink replacement) {
    const std::lock_guard lock(mutex);
    return std::exchange(sink, std::move(replacement));
}

} // namespace diag
