#include "protocol/diag.h"

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <utility>

namespace diag {
namespace {

// A buffer this large is written out without waiting for flush().
constexpr std::size_t flushAt = 256 * 1024;

struct State {
    std::mutex mutex;
    Sink sink;
    bool buffered = false;
    std::string pending;

    void writeOut() {
        if (pending.empty())
            return;
        std::cout.write(pending.data(), static_cast<std::streamsize>(pending.size()));
        std::cout.flush();
        pending.clear();
    }
};

State& state() {
    // Never destroyed: an endpoint's receiver that outlives close()'s wait may still print while
    // the program ends, and must not find the lock and buffer gone. Lines still waiting then are
    // written at exit.
    static State* const s = [] {
        auto* created = new State;
        std::atexit([] { flush(); });
        return created;
    }();
    return *s;
}

} // namespace

void line(std::string_view text) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    if (s.sink) {
        s.sink(text);
        return;
    }
    s.pending.append(text);
    s.pending += '\n';
    if (!s.buffered || s.pending.size() >= flushAt)
        s.writeOut();
}

void setBuffered(bool buffered) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.buffered = buffered;
    if (!buffered)
        s.writeOut();
}

void flush() {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.writeOut();
}

std::size_t Tally::due(bool regardless) {
    const auto now = std::chrono::steady_clock::now();
    if (count == 0 || (!regardless && now - last < std::chrono::seconds(1)))
        return 0;
    last = now;
    return std::exchange(count, 0);
}

Sink setSink(Sink replacement) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    return std::exchange(s.sink, std::move(replacement));
}

} // namespace diag
