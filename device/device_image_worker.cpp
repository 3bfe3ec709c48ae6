#include "device/device_image_worker.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "link/device_base.h"
#include "support/cm_retry.h"
#include "support/log.h"
#include "support/percent.h"
#include "support/precise_delay.h"

void CDeviceImageWorker::Start() { thread_.Start(&CDeviceImageWorker::ThreadEntry, this); }

void CDeviceImageWorker::SetDeviceLink(CDeviceBase* base) { device_ = base; }

void CDeviceImageWorker::SetListener(DeviceListenerFn function, void* context) {
    if (device_) device_->SetListener(family_.deviceType, function, context);
}

int CDeviceImageWorker::SetImage(const uint8_t* data, uint32_t length, const WorkerBinding& binding) {
    if (length == 0 || !data) return 0;
    CMLockGuard hold(imageLock_);
    if (writeRunning_) return 0;
    binding_ = binding;
    applicationDeadline_ = std::chrono::steady_clock::now() + Timing().applicationBound;
    if (length > family_.maxImageLength) {
        // No copy: the worker finds no image and ends the request as failed.
        image_.Free();
    } else if (!image_.Assign(data, length)) {
        image_.Free();
        writeRequested_ = 0;
        return 0;
    }
    writeRequested_ = 1;
    WorkHandedOver();
    return 1;
}

bool CDeviceImageWorker::ImageKept() const {
    CMLockGuard hold(imageLock_);
    return image_.data != nullptr;
}

int CDeviceImageWorker::IsReady() const {
    return device_ && device_->linkUp && device_->deviceOnline && device_->deviceType == family_.deviceType ? 1
                                                                                                           : 0;
}

void CDeviceImageWorker::HandleDeviceEvent(int32_t code, int32_t value) {
    if (!running_) return;
    switch (code) {
        case NotifyDeviceOnline:
            if (value) {
                OnArrival();
                wakeSemaphore_.Release(1);
            } else {
                OnDeparture();
                // A request not yet begun is for a device that is gone.
                if (writeRequested_ && !writeRunning_) DropRequest(WorkerEnd::DeviceGone);
                // Blocks until the worker's current cycle has ended.
                wakeSemaphore_.WaitOrStop();
            }
            break;
        case NotifyWriteBegin: wakeSemaphore_.WaitOrStop(); break;
        case NotifyWriteEnd: wakeSemaphore_.Release(1); break;
        default: break;
    }
}

void CDeviceImageWorker::Stop() {
    if (!thread_.Started()) return;
    running_ = 0;
    std::this_thread::sleep_for(Timing().stopGrace);
    wakeSemaphore_.Release(1);
    WorkHandedOver();
    // The stop request ends every wait of the worker, a running write's
    // included; the write then ends as a failure.
    thread_.Stop();
    {
        CMLockGuard hold(imageLock_);
        image_.Free();
    }
    wakeSemaphore_.Close();
}

void CDeviceImageWorker::ThreadEntry(void* context) { static_cast<CDeviceImageWorker*>(context)->Run(); }

void CDeviceImageWorker::Run() {
    while (running_) {
        if (!wakeSemaphore_.WaitOrStop()) break;
        if (!running_) {
            wakeSemaphore_.Release(1);
            break;
        }
        Cycle();
        wakeSemaphore_.Release(1);
        BetweenCycles();
    }
}

void CDeviceImageWorker::BetweenCycles() { PreciseDelay(Timing().cycle); }

void CDeviceImageWorker::RunPendingRequest() {
    if (!writeRequested_) return;
    {
        CMLockGuard hold(imageLock_);
        writeRunning_ = true;
    }
    RunRequest();
}

void CDeviceImageWorker::RunRequest() {
    CDeviceBase& bus = *device_;
    Log(LogLevel::Info, family_.logTag, "resource write of %u bytes begins", unsigned(image_.length));
    bus.Notify(family_.notifyBegin, 0);
    int result = 0;
    WorkerEnd end = WorkerEnd::Failed;
    // An image that is missing (refused as too large, or freed) is not
    // written and the device is not touched.
    RequestRun run;
    run.haveImage = image_.length > 0 && image_.length <= family_.maxImageLength && image_.data;
    if (run.haveImage) end = Prepare(run);
    // The identity polling waits for the bus until the image is in.
    if (end == WorkerEnd::Written && bus.busLock.LockOrStop()) {
        end = Transfer(run);
        result = end == WorkerEnd::Written ? 1 : 0;
        bus.busLock.Unlock();
    }
    if (CMStopRequested()) end = WorkerEnd::Stopped;
    end = Finish(end, run);
    // Another controller that took the place of the one written into is
    // announced by the poll thread with its next poll.
    lastEnd_ = end;
    Log(LogLevel::Info, family_.logTag, "resource write ended: %s", WorkerEndName(end));
    // The request ends before its end is announced: a listener that hands
    // over the next image on the end notification is not refused as busy,
    // and that new request is not cleared after it was accepted.
    EndRequest();
    bus.Notify(family_.notifyEnd, result);
    if (result) Pause(Timing().afterSuccess);
}

void CDeviceImageWorker::EndRequest() {
    CMLockGuard hold(imageLock_);
    writeRequested_ = 0;
    writeRunning_ = false;
}

void CDeviceImageWorker::DropRequest(WorkerEnd why) {
    {
        CMLockGuard hold(imageLock_);
        if (!writeRequested_ || writeRunning_) return;
        writeRequested_ = 0;
    }
    lastEnd_ = why;
    device_->Notify(family_.notifyEnd, 0);
}

std::chrono::steady_clock::time_point CDeviceImageWorker::PendingDeadline() {
    CMLockGuard hold(imageLock_);
    return applicationDeadline_;
}

bool CDeviceImageWorker::PendingForThisController() {
    WorkerBinding binding;
    {
        CMLockGuard hold(imageLock_);
        binding = binding_;
    }
    return SameDevice(binding);
}

void CDeviceImageWorker::TakeBlock(uint8_t (&block)[kBlockSize]) {
    std::memset(block, kFiller, sizeof block);
    const uint32_t n = std::min(kBlockSize, image_.Remaining());
    std::memcpy(block, image_.Take(n), n);
}

void CDeviceImageWorker::ReportProgress() {
    device_->Notify(family_.notifyProgress, Percent(static_cast<uint32_t>(image_.readPos), image_.length));
}

bool CDeviceImageWorker::Pause(std::chrono::milliseconds duration) {
    PreciseDelay(duration);
    return !CMStopRequested();
}

bool CDeviceImageWorker::LeaveBootLoader(uint32_t attempts, std::chrono::milliseconds pause) {
    CDeviceBase& device = *device_;
    // Each request is followed by its pause (the restart), then the device
    // is looked at: one that leaves on the last request is in its
    // application and the write can go on.
    const auto leave = [&] {
        if (std::chrono::steady_clock::now() >= applicationDeadline_) return RetryStep::GiveUp;
        device.LeaveBootLoader();
        if (!Pause(pause)) return RetryStep::GiveUp;
        return device.inBootLoader ? RetryStep::Again : RetryStep::Done;
    };
    return !device.inBootLoader || Retry(attempts, kBackToBack, leave).ok;
}

bool CDeviceImageWorker::SameDevice(const WorkerBinding& binding) const {
    return !binding.bound || device_->Identity().SameController(binding.controller);
}

WorkerEnd CDeviceImageWorker::ConfirmDevice(uint32_t attempts, std::chrono::milliseconds pause) {
    CDeviceBase& device = *device_;
    // An unbound request is for the controller there now, read whole.
    const auto read = [&] { return (binding_.bound ? device.ReadDeviceUid() : device.ConfirmIdentity()) != 0; };
    if (!Retry(attempts, pause, read)) return CMStopRequested() ? WorkerEnd::Stopped : WorkerEnd::DeviceGone;
    if (!binding_.bound) binding_ = {true, device.Identity()};
    return SameDevice(binding_) ? WorkerEnd::Written : WorkerEnd::OtherController;
}
