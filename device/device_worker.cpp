#include "device/device_worker.h"

#include "link/device_base.h"
#include "support/cm_retry.h"
#include "support/cm_thread.h"
#include "support/precise_delay.h"

bool WorkerPause(std::chrono::milliseconds duration) {
    PreciseDelay(duration);
    return !CMStopRequested();
}

bool WorkerLeaveBootLoader(CDeviceBase& device, uint32_t attempts, std::chrono::milliseconds pause,
                           std::chrono::steady_clock::time_point deadline) {
    // Each request is followed by its pause (the restart), then the device
    // is looked at: one that leaves on the last request is in its
    // application and the write can go on.
    const auto leave = [&] {
        if (std::chrono::steady_clock::now() >= deadline) return RetryStep::GiveUp;
        device.LeaveBootLoader();
        if (!WorkerPause(pause)) return RetryStep::GiveUp;
        return device.inBootLoader ? RetryStep::Again : RetryStep::Done;
    };
    return !device.inBootLoader || Retry(attempts, kBackToBack, leave).ok;
}

bool WorkerSameDevice(const CDeviceBase& device, const WorkerBinding& binding) {
    return !binding.bound || device.Identity().SameController(binding.controller);
}

WorkerEnd WorkerConfirmDevice(CDeviceBase& device, WorkerBinding& binding, uint32_t attempts,
                              std::chrono::milliseconds pause) {
    // An unbound request is for the controller there now, read whole.
    const auto read = [&] { return (binding.bound ? device.ReadDeviceUid() : device.ConfirmIdentity()) != 0; };
    if (!Retry(attempts, pause, read)) return CMStopRequested() ? WorkerEnd::Stopped : WorkerEnd::DeviceGone;
    if (!binding.bound) binding = {true, device.Identity()};
    return WorkerSameDevice(device, binding) ? WorkerEnd::Written : WorkerEnd::OtherController;
}

const char* WorkerEndName(WorkerEnd end) {
    switch (end) {
        case WorkerEnd::Written: return "written";
        case WorkerEnd::Failed: return "failed";
        case WorkerEnd::DeviceGone: return "the controller went away";
        case WorkerEnd::OtherController: return "another controller answers";
        case WorkerEnd::Replaced: return "another controller answered during the write";
        case WorkerEnd::NotInApplication: return "the controller did not return to its application in time";
        case WorkerEnd::Stopped: return "stopped";
    }
    return "?";
}
