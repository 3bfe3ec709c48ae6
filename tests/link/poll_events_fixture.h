// A listener for the link multiplexer that records every event with a
// snapshot of the identity fields at that moment, and lets a test wait
// (bounded) for an event.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "link/device_base.h"

struct PollEvent {
    int32_t code = 0;
    int32_t value = 0;
    // Identity fields when the event was raised.
    uint16_t deviceType = 0;
    uint16_t hardwareVersion = 0;
    uint8_t major = 0, minor = 0, patch = 0;
    uint32_t inBootLoader = 0;
    uint32_t flagA = 0;
    uint32_t linkKind = 0;
    uint32_t failuresInRow = 0;  // socket link, at the time of the event
    std::vector<uint8_t> uid;
};

class PollEventLog {
public:
    explicit PollEventLog(CDeviceBase& base) : base_(base) {}
    static void Listener(int32_t code, int32_t value, void* context);

    // Waits until the n-th event (1-based) with this code and value has been
    // seen; false after timeoutMs.
    bool WaitFor(int32_t code, int32_t value, int nth = 1, int timeoutMs = 10000);
    int Count(int32_t code, int32_t value);
    std::vector<PollEvent> Events();
    // The events as "code:value" texts, for whole-sequence checks.
    std::vector<std::string> Codes();

private:
    CDeviceBase& base_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<PollEvent> events_;
};
