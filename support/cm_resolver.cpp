#include "support/cm_resolver.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "support/cm_socket.h"
#include "support/cm_thread.h"

// Shared by the owner and the helper thread; whichever leaves last frees it.
struct CMResolver::State {
    std::mutex m;
    std::condition_variable cv;
    bool closed = false;       // the owner is gone: the helper ends
    bool helperRunning = false;
    uint32_t helpersStarted = 0;
    // The lookup asked for or in progress.
    bool busy = false;
    std::string host;
    uint64_t asked = 0;        // serial of the last lookup asked for
    // Waiters of the last lookup asked for that have not taken its result
    // yet. No other lookup starts before they have: its result would take
    // the place of the one they wait for.
    uint32_t readers = 0;
    // The result of the last lookup finished.
    uint64_t finished = 0;
    std::string finishedHost;
    int found = 0;
    uint32_t address = 0;
};

namespace {

void HelperLoop(const std::shared_ptr<CMResolver::State>& s) {
    std::unique_lock lock(s->m);
    uint64_t served = s->finished;
    for (;;) {
        s->cv.wait(lock, [&] { return s->closed || s->asked != served; });
        if (s->closed) break;
        const std::string host = s->host;
        const uint64_t serial = s->asked;
        lock.unlock();
        uint32_t address = 0;
        const int found = CMLookupIPv4(host, &address);
        lock.lock();
        served = serial;
        s->finished = serial;
        s->finishedHost = host;
        s->found = found;
        s->address = address;
        s->busy = false;
        s->cv.notify_all();
    }
    s->helperRunning = false;
}

}  // namespace

CMResolver::CMResolver() : state_(std::make_shared<State>()) {}

CMResolver::~CMResolver() {
    std::lock_guard hold(state_->m);
    state_->closed = true;
    state_->cv.notify_all();
}

uint32_t CMResolver::HelpersStarted() const {
    std::lock_guard hold(state_->m);
    return state_->helpersStarted;
}

long CMResolver::Resolve(const std::string& host, int timeoutMs, uint32_t* addressBE) {
    if (CMParseIPv4(host, addressBE)) return 1;
    const std::shared_ptr<State> s = state_;
    // Made before the mutex is taken and gone after it is released (see
    // CMStopWaker): the wake takes the same mutex.
    const CMStopWaker wake([&s] {
        std::lock_guard hold(s->m);
        s->cv.notify_all();
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::unique_lock lock(s->m);
    // Waits for `done`; false on the stop request or the time-out.
    long failure = 0;
    auto waitFor = [&](auto done) {
        while (!done()) {
            if (CMStopRequested()) return (failure = CMSocketStopped), false;
            if (timeoutMs < 0) {
                s->cv.wait(lock);
            } else if (s->cv.wait_until(lock, deadline) == std::cv_status::timeout && !done()) {
                return (failure = CMSocketTimeout), false;
            }
        }
        return true;
    };
    // A lookup of another name in progress, or one whose waiters have not
    // taken its result yet: its turn first.
    const bool join = s->busy && s->host == host;
    if (!join && !waitFor([&] { return !s->busy && s->readers == 0; })) return failure;
    uint64_t serial;
    if (s->busy) {
        serial = s->asked;  // the same name: wait for that lookup
    } else {
        s->busy = true;
        s->host = host;
        serial = ++s->asked;
        if (!s->helperRunning) {
            try {
                std::thread(HelperLoop, s).detach();
            } catch (const std::system_error&) {
                s->busy = false;
                s->finished = serial;
                return CMSocketError;
            }
            s->helperRunning = true;
            ++s->helpersStarted;
        }
        s->cv.notify_all();
    }
    ++s->readers;
    const bool done = waitFor([&] { return s->finished >= serial; });
    if (--s->readers == 0) s->cv.notify_all();  // the next lookup may start
    if (!done) return failure;
    if (!s->found || s->finishedHost != host) return CMSocketError;
    *addressBE = s->address;
    return 1;
}
