// The cloud client's events as the firmware service's client tests see
// them: every event recorded, and a wait for the ones a test expects.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "cloud/ct_event.h"

namespace srvtest {

class ClientEvents {
public:
    static constexpr int64_t kAnyResult = -1;

    // The client's event handler; the context is the ClientEvents.
    static void Handler(void* context, uint32_t event, uint32_t kind, uint32_t result, uint32_t) {
        auto* self = static_cast<ClientEvents*>(context);
        std::lock_guard hold(self->lock_);
        self->events_.push_back({event, kind, result});
        self->changed_.notify_all();
    }
    // Waits until `count` events of this event and kind (and result, unless
    // kAnyResult) have been reported; false after the time-out.
    bool WaitFor(uint32_t event, uint32_t kind, size_t count = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30), int64_t result = kAnyResult) {
        std::unique_lock hold(lock_);
        return changed_.wait_for(hold, timeout, [&] { return CountLocked(event, kind, result) >= count; });
    }
    // Event 7 of a kind with a given result.
    bool WaitHandled(uint32_t kind, int64_t result = 0, size_t count = 1,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return WaitFor(CTEventHandled, kind, count, timeout, result);
    }
    size_t Count(uint32_t event, uint32_t kind, int64_t result = kAnyResult) {
        std::lock_guard hold(lock_);
        return CountLocked(event, kind, result);
    }

private:
    struct Event {
        uint32_t event, kind, result;
    };
    size_t CountLocked(uint32_t event, uint32_t kind, int64_t result) const {
        size_t n = 0;
        for (const auto& e : events_) n += e.event == event && e.kind == kind && (result < 0 || e.result == result);
        return n;
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

}  // namespace srvtest
