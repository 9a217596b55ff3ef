#include "protocol/diag.h"

#include "protocol/escape.h"
#include "protocol/stdoutput.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace diag {
namespace {

// Lines waiting for the writer take at most this much memory; a stalled standard output costs
// no more than that (and the batch the writer holds).
constexpr std::size_t defaultLimit = 16 * 1024 * 1024;
// Buffered lines are handed to the writer without waiting for flush() once they take this much.
constexpr std::size_t handOffAt = 256 * 1024;
// How long the end of the program waits for the writer to write what is left.
constexpr auto exitWait = std::chrono::seconds(2);

std::size_t countLines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Lines go from the callers into `pending` (buffered) or straight into `handed`; one writer
// thread takes `handed` and writes it. Callers only ever wait for the lock, never for the
// output: while the writer is stuck in a write, lines gather up to the limit, and beyond it they
// are dropped and counted, with a line that says so in their place.
struct State {
    std::mutex mutex;
    std::condition_variable work; // the writer has something to do
    std::condition_variable idle; // the writer has written everything handed to it
    Sink sink;
    bool buffered = false;
    std::size_t limit = defaultLimit;
    std::string pending;
    std::string handed;
    bool writing = false;
    std::size_t dropped = 0;
    bool writerStarted = false;

    std::size_t held() const { return pending.size() + handed.size(); }
    std::string droppedNotice() const {
        return "diagnostic output stalled: " + std::to_string(dropped) + " lines dropped";
    }

    // Appends one line, or counts it when the limit is reached. The count is reported in the
    // output where the lines went missing, once there is room for it.
    void admit(std::string_view text) {
        if (dropped > 0) {
            const std::string notice = droppedNotice();
            if (held() + notice.size() + 1 > limit) {
                ++dropped;
                return;
            }
            dropped = 0;
            (buffered ? pending : handed).append(notice).push_back('\n');
        }
        // Escaped on the way in, in the same pass that copies the line. Only near the limit is
        // the escaped line made first, to see whether it fits: the buffers never grow past it.
        std::string& into = buffered ? pending : handed;
        if (held() + protocol::maxEscapeGrowth * text.size() + 1 <= limit) {
            protocol::appendEscaped(into, text);
        } else {
            const std::string escaped = protocol::escapeControls(text);
            if (held() + escaped.size() + 1 > limit) {
                ++dropped;
                return;
            }
            into.append(escaped);
        }
        into.push_back('\n');
    }

    // Moves the buffered lines to the writer and wakes it. Called with the lock held.
    void handOff() {
        if (pending.empty() && handed.empty())
            return;
        handed.append(pending);
        pending.clear();
        if (!writerStarted) {
            writerStarted = true;
            std::thread([this] { writer(); }).detach();
        }
        work.notify_one();
    }

    // Once output flows again the count follows every line held now, which are all older than
    // the lines dropped.
    void reportDropped() {
        const std::string notice = droppedNotice();
        if (held() + notice.size() + 1 > limit)
            return;
        dropped = 0;
        handed.append(pending);
        pending.clear();
        handed.append(notice).push_back('\n');
    }

    [[noreturn]] void writer() {
        // A standard output whose reader is gone makes the write fail instead of ending the
        // program.
        stdoutput::prepareWriter();
        std::string batch;
        std::unique_lock lock(mutex);
        for (;;) {
            work.wait(lock, [this] { return !handed.empty(); });
            batch.swap(handed);
            writing = true;
            lock.unlock();
            const bool written = stdoutput::writeAll(batch);
            lock.lock();
            writing = false;
            if (!written)
                dropped += countLines(batch);
            else if (dropped > 0)
                reportDropped();
            batch.clear();
            if (batch.capacity() > handOffAt)
                batch.shrink_to_fit();
            if (handed.empty())
                idle.notify_all();
        }
    }
};

State& state() {
    // Never destroyed: the writer and an endpoint's receiver that outlives close()'s wait may
    // still use it while the program ends. Lines still waiting then are written at exit.
    static State* const s = [] {
        auto* created = new State;
        std::atexit([] { drain(exitWait); });
        return created;
    }();
    return *s;
}

} // namespace

void line(std::string_view text) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    if (s.sink) {
        if (protocol::hasControls(text))
            s.sink(protocol::escapeControls(text));
        else
            s.sink(text);
        return;
    }
    s.admit(text);
    if (!s.buffered || s.pending.size() >= handOffAt)
        s.handOff();
}

void setBuffered(bool buffered) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.buffered = buffered;
    if (!buffered)
        s.handOff();
}

void flush() {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.handOff();
}

bool drain(std::chrono::milliseconds timeout) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    s.handOff();
    return s.idle.wait_for(lock, timeout, [&s] { return s.handed.empty() && !s.writing; });
}

std::size_t setLimit(std::size_t bytes) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    return std::exchange(s.limit, bytes);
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
