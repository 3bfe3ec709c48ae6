#include "device/device_worker.h"

#include <cstring>

#include "link/device_base.h"
#include "support/cm_thread.h"
#include "support/precise_delay.h"

namespace {
// A device that has not left its boot loader after this many requests is
// not going to; the write then fails.
constexpr int kLeaveLoaderAttempts = 4;
// The identifier read before a resource write: a controller that has just
// answered its identity answers this too; a few tries ride out a lost reply.
constexpr int kUidReadAttempts = 3;
constexpr std::chrono::milliseconds kUidRetryPause{50};
}  // namespace

bool WorkerPause(std::chrono::milliseconds duration) {
    PreciseDelay(static_cast<uint32_t>(duration.count()));
    return !CMStopRequested();
}

bool WorkerStopping() { return CMStopRequested(); }

bool WorkerLeaveBootLoader(CDeviceBase& device, std::chrono::milliseconds pause,
                           std::chrono::steady_clock::time_point deadline) {
    // The device is tested after the last request too: one that leaves on
    // the fourth request is in its application and the write can go on.
    for (int attempt = 0; attempt < kLeaveLoaderAttempts && device.inBootLoader; ++attempt) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        device.LeaveBootLoader();
        if (!WorkerPause(pause)) return false;
    }
    return device.inBootLoader == 0;
}

bool WorkerSameDevice(const CDeviceBase& device, const WorkerBinding& binding) {
    if (!binding.bound) return true;
    uint8_t uid[CDeviceBase::kUidLength];
    device.CopyDeviceUid(uid);
    return device.deviceType == binding.deviceType && device.hardwareVersion == binding.hardwareVersion &&
           std::memcmp(uid, binding.uid, sizeof uid) == 0;
}

WorkerEnd WorkerConfirmDevice(CDeviceBase& device, const WorkerBinding& binding) {
    if (!binding.bound) return WorkerEnd::Written;
    bool read = false;
    for (int attempt = 0; attempt < kUidReadAttempts && !read; ++attempt) {
        read = device.ReadDeviceUid() != 0;
        if (!read && !WorkerPause(kUidRetryPause)) return WorkerEnd::Stopped;
    }
    if (!read) return WorkerEnd::DeviceGone;
    return WorkerSameDevice(device, binding) ? WorkerEnd::Written : WorkerEnd::OtherController;
}

int32_t WorkerPercent(uint32_t done, uint32_t total) {
    if (total == 0) return 0;
    return static_cast<int32_t>(static_cast<uint64_t>(done) * 100 / total);
}

const char* WorkerEndName(WorkerEnd end) {
    switch (end) {
        case WorkerEnd::Written: return "written";
        case WorkerEnd::Failed: return "failed";
        case WorkerEnd::DeviceGone: return "the controller went away";
        case WorkerEnd::OtherController: return "another controller answers";
        case WorkerEnd::NotInApplication: return "the controller did not return to its application in time";
        case WorkerEnd::Stopped: return "stopped";
    }
    return "?";
}
