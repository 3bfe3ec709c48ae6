// Records the events of the cloud client or of its parser and decoders,
// and lets a test wait for one with a generous time limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "cloud/ct_event.h"

struct RecordedEvent {
    uint32_t event, kind, result, extra;
    bool operator==(const RecordedEvent&) const = default;
};

class EventRecorder : public CTEventSink {
public:
    // Installed as the client's event handler, with the recorder as context.
    static void Handler(void* context, uint32_t event, uint32_t kind, uint32_t result, uint32_t extra);

    void Notify(uint32_t event, uint32_t kind, uint32_t result, uint32_t extra) override;
    std::vector<RecordedEvent> Events() const;
    // Events of one code, in order.
    std::vector<RecordedEvent> Of(uint32_t event) const;
    void Clear();
    // True once pred holds for the events recorded so far.
    bool WaitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));
    // True once `count` events with this code (and kind, unless ~0) arrived.
    bool WaitForCount(uint32_t event, size_t count, uint32_t kind = ~0u,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Called for every event on the reporting thread, before it is stored.
    std::function<void(const RecordedEvent&)> onEvent;

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<RecordedEvent> events_;
};
