#include "poll_events_fixture.h"

#include <chrono>

void PollEventLog::Listener(int32_t code, int32_t value, void* context) {
    auto* self = static_cast<PollEventLog*>(context);
    CDeviceBase& b = self->base_;
    // One snapshot: the fields and the identifier of one controller.
    const DeviceIdentity id = b.Identity();
    PollEvent e;
    e.code = code;
    e.value = value;
    e.deviceType = id.deviceType;
    e.hardwareVersion = id.hardwareVersion;
    e.major = id.versionMajor;
    e.minor = id.versionMinor;
    e.patch = id.versionPatch;
    e.inBootLoader = id.inBootLoader ? 1 : 0;
    e.flagA = id.flagA ? 1 : 0;
    e.linkKind = b.linkKind;
    e.failuresInRow = b.failuresInRow;
    e.uid.assign(id.uid.begin(), id.uid.end());
    std::lock_guard lock(self->mutex_);
    self->events_.push_back(e);
    self->changed_.notify_all();
}

int PollEventLog::Count(int32_t code, int32_t value) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const PollEvent& e : events_) n += (e.code == code && e.value == value) ? 1 : 0;
    return n;
}

bool PollEventLog::WaitFor(int32_t code, int32_t value, int nth, int timeoutMs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        // Counted here, not through Count(), which would lock the non-recursive mutex_ a second
        // time. Events recorded before the call count too: after 1:1, 1:0, 1:1, waiting for the
        // second 1:1 returns at once.
        int n = 0;
        for (const PollEvent& e : events_) n += (e.code == code && e.value == value) ? 1 : 0;
        return n >= nth;
    });
}

std::vector<PollEvent> PollEventLog::Events() {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> PollEventLog::Codes() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const PollEvent& e : events_) out.push_back(std::to_string(e.code) + ":" + std::to_string(e.value));
    return out;
}
