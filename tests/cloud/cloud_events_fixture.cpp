/*
 * Stores reported events in order under one mutex and wakes whoever waits for them. Handler turns
 * the plain callback into Notify, so both ways in share one path. Readers get copies and can walk
 * them while more events arrive.
 */
#include "cloud_events_fixture.h"

void EventRecorder::Handler(void* context, uint32_t event, uint32_t kind, uint32_t result, uint32_t extra) {
    static_cast<EventRecorder*>(context)->Notify(event, kind, result, extra);
}

void EventRecorder::Notify(uint32_t event, uint32_t kind, uint32_t result, uint32_t extra) {
    const RecordedEvent e{event, kind, result, extra};
    // Called before the lock is taken, so the callback may itself use the recorder.
    if (onEvent) onEvent(e);
    std::lock_guard lock(m_);
    events_.push_back(e);
    cv_.notify_all();
}

std::vector<RecordedEvent> EventRecorder::Events() const {
    std::lock_guard lock(m_);
    return events_;
}

std::vector<RecordedEvent> EventRecorder::Of(uint32_t event) const {
    std::vector<RecordedEvent> out;
    for (const auto& e : Events())
        if (e.event == event) out.push_back(e);
    return out;
}

void EventRecorder::Clear() {
    std::lock_guard lock(m_);
    events_.clear();
}

bool EventRecorder::WaitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                            std::chrono::milliseconds limit) {
    std::unique_lock lock(m_);
    // pred runs with the mutex held: it must look at its argument, since calling Events() from it
    // would deadlock.
    return cv_.wait_for(lock, limit, [&] { return pred(events_); });
}

bool EventRecorder::WaitForCount(uint32_t event, size_t count, uint32_t kind, std::chrono::milliseconds limit) {
    return WaitFor(
        [&](const std::vector<RecordedEvent>& events) {
            size_t n = 0;
            for (const auto& e : events)
                if (e.event == event && (kind == ~0u || e.kind == kind)) ++n;
            return n >= count;
        },
        limit);
}
