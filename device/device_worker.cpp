#include "device/device_worker.h"

#include "link/device_base.h"
#include "support/cm_thread.h"
#include "support/precise_delay.h"

namespace {
// A device that has not left its boot loader after this many requests is
// not going to; the write then fails.
constexpr int kLeaveLoaderAttempts = 4;
}  // namespace

bool WorkerPause(std::chrono::milliseconds duration) {
    PreciseDelay(static_cast<uint32_t>(duration.count()));
    return !CMStopRequested();
}

bool WorkerStopping() { return CMStopRequested(); }

bool WorkerLeaveBootLoader(CDeviceBase& device, std::chrono::milliseconds pause) {
    // The device is tested after the last request too: one that leaves on
    // the fourth request is in its application and the write can go on.
    for (int attempt = 0; attempt < kLeaveLoaderAttempts && device.inBootLoader; ++attempt) {
        device.LeaveBootLoader();
        if (!WorkerPause(pause)) return false;
    }
    return device.inBootLoader == 0;
}

int32_t WorkerPercent(uint32_t done, uint32_t total) {
    if (total == 0) return 0;
    return static_cast<int32_t>(static_cast<uint64_t>(done) * 100 / total);
}
