#include "device/device_resource.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "device/device_worker.h"
#include "link/device_base.h"
#include "link/silence_guard.h"
#include "support/cm_retry.h"
#include "support/cm_thread.h"
#include "support/log.h"
#include "support/percent.h"
#include "support/precise_delay.h"

namespace {

using namespace resource_budget;

// Device registers of the resource protocol.
constexpr uint8_t kRegWindow = 1;  // write: set address, open window; read: window info, busy state
constexpr uint8_t kRegData = 2;    // write: one 32-byte block
constexpr uint8_t kRegStatus = 5;  // read: status byte

constexpr uint8_t kOpSetAddress = 0x03;
constexpr uint8_t kOpOpenWindow = 0x02;

constexpr uint32_t kWindowInfoLength = 11;
constexpr uint32_t kWindowSizeLow = 6;  // bytes 6 (low) and 7 (high)

// Bytes after the image end in the last block; erased flash reads 0xFF, so
// the filler leaves the device's copy as if nothing had been written there.
constexpr uint8_t kFiller = 0xFF;

}  // namespace

CDeviceResource::CDeviceResource() { thread.Start(&CDeviceResource::ThreadEntry, this); }

CDeviceResource::~CDeviceResource() { Stop(); }

void CDeviceResource::SetDeviceLink(CDeviceBase* base) { device = base; }

void CDeviceResource::SetListener(DeviceListenerFn function, void* context) {
    if (device) device->SetListener(kDeviceType, function, context);
}

int CDeviceResource::SetImage(const uint8_t* data, uint32_t length, const WorkerBinding& binding) {
    if (length == 0 || !data) return 0;
    CMLockGuard hold(imageLock_);
    if (writeRunning_) return 0;
    binding_ = binding;
    applicationDeadline_ = std::chrono::steady_clock::now() + timing.applicationBound;
    if (length > kMaxImageLength) {
        // No copy: the worker finds no image and ends the request as failed.
        image.Free();
    } else if (!image.Assign(data, length)) {
        image.Free();
        writeRequested = 0;
        return 0;
    }
    writeRequested = 1;
    workSignal.Release(1);
    return 1;
}

int CDeviceResource::IsReady() const {
    return device && device->linkUp && device->deviceOnline && device->deviceType == kDeviceType ? 1 : 0;
}

void CDeviceResource::OnDeviceEvent(int32_t code, int32_t value, void* context) {
    auto* self = static_cast<CDeviceResource*>(context);
    if (!self || !self->running) return;
    switch (code) {
        case NotifyDeviceOnline:
            if (value) {
                self->queryRequested = 1;
                self->workSignal.Release(1);
                self->wakeSemaphore.Release(1);
            } else {
                // A request not yet begun is for a device that is gone.
                if (self->writeRequested && !self->writeRunning_) self->DropRequest(WorkerEnd::DeviceGone);
                // Blocks until the worker's current cycle has ended.
                self->wakeSemaphore.WaitOrStop();
            }
            break;
        case NotifyWriteBegin: self->wakeSemaphore.WaitOrStop(); break;
        case NotifyWriteEnd: self->wakeSemaphore.Release(1); break;
        default: break;
    }
}

void CDeviceResource::Stop() {
    if (!thread.Started()) return;
    running = 0;
    std::this_thread::sleep_for(timing.stopGrace);
    wakeSemaphore.Release(1);
    workSignal.Release(1);
    // The stop request ends every wait of the worker, a running sequence's
    // included; the sequence then ends as a failure.
    thread.Stop();
    {
        CMLockGuard hold(imageLock_);
        image.Free();
    }
    wakeSemaphore.Close();
}

void CDeviceResource::ThreadEntry(void* context) { static_cast<CDeviceResource*>(context)->Run(); }

void CDeviceResource::Run() {
    while (running) {
        if (!wakeSemaphore.WaitOrStop()) break;
        if (!running) {
            wakeSemaphore.Release(1);
            break;
        }
        Cycle();
        wakeSemaphore.Release(1);
        // A pending status query is retried every cycle; with nothing to do
        // the worker sleeps until work is handed over (or it is stopped).
        // The token is not held meanwhile, so pausing works as before.
        if (queryRequested || writeRequested)
            PreciseDelay(timing.cycle);
        else
            workSignal.WaitFor(timing.idleWake);
    }
}

void CDeviceResource::Cycle() {
    if (!device) return;
    if (queryRequested) QueryStatus();
    if (writeRequested) {
        {
            CMLockGuard hold(imageLock_);
            writeRunning_ = true;
        }
        RunWriteSequence();
    }
}

void CDeviceResource::QueryStatus() {
    // A boot loader does not answer the application's registers, and each
    // unanswered read holds the link for its whole reply wait: the read
    // waits until the application runs and no firmware write is under way.
    // Under the bus lock, so that it never comes between the transactions
    // of one block of a firmware write.
    if (!device->busLock.LockOrStop()) return;
    uint8_t status = 0;
    const bool application = !device->inBootLoader && !device->WriteRunning();
    const bool read = application && device->LinkRead(kRegStatus, &status, 1);
    device->busLock.Unlock();
    if (!read) return;
    statusByte = status;
    queryRequested = 0;
    device->Notify(NotifyResourceQuery, 0);
}

void CDeviceResource::EndRequest() {
    CMLockGuard hold(imageLock_);
    writeRequested = 0;
    writeRunning_ = false;
}

void CDeviceResource::DropRequest(WorkerEnd why) {
    {
        CMLockGuard hold(imageLock_);
        if (!writeRequested || writeRunning_) return;
        writeRequested = 0;
    }
    lastEnd_ = why;
    device->Notify(NotifyResourceEnd, 0);
}

void CDeviceResource::RunWriteSequence() {
    CDeviceBase& bus = *device;
    Log(LogLevel::Info, "resource", "resource write of %u bytes begins", unsigned(image.length));
    bus.Notify(NotifyResourceBegin, 0);
    int result = 0;
    WorkerEnd end = WorkerEnd::Failed;
    // An image that is missing (refused as too large, or freed) is not
    // written and the device is not touched.
    const bool haveImage = image.length > 0 && image.length <= kMaxImageLength && image.data;
    bool transferBegan = false;
    if (haveImage && WorkerPause(timing.startDelay)) {
        end = PrepareDevice();
        // The identity polling waits for the bus until the image is in.
        if (end == WorkerEnd::Written && bus.busLock.LockOrStop()) {
            transferBegan = bus.linkUp && bus.deviceOnline && !bus.inBootLoader;
            end = transferBegan ? TransferImage() : WorkerEnd::Failed;
            result = end == WorkerEnd::Written ? 1 : 0;
            bus.busLock.Unlock();
        }
    }
    if (CMStopRequested()) end = WorkerEnd::Stopped;
    // A transfer that failed may have failed because another controller
    // took the place of this one after the last step: it is asked who it
    // is before anything else is sent.
    if (transferBegan && end == WorkerEnd::Failed &&
        WorkerConfirmDevice(bus, binding_, kUidAttempts, timing.uidRetry) == WorkerEnd::OtherController)
        end = WorkerEnd::Replaced;
    // The closing command ends the resource write on the device; another
    // controller than the one written into is not sent it. A write cut by
    // the tool's shutdown sends it too (the device then restarts with the
    // windows it has, as after any failed write), but does not wait for the
    // restart.
    const bool another = end == WorkerEnd::OtherController || end == WorkerEnd::Replaced;
    if (haveImage && !CMStopRequested() && !another) CloseResource();
    if (transferBegan && CMStopRequested()) SendCloseCommand();
    // Another controller that took the place of the one written into is
    // announced by the poll thread with its next poll.
    lastEnd_ = end;
    Log(LogLevel::Info, "resource", "resource write ended: %s", WorkerEndName(end));
    // The request ends before its end is announced: a listener that hands
    // over the next image on the end notification is not refused as busy,
    // and that new request is not cleared after it was accepted.
    EndRequest();
    bus.Notify(NotifyResourceEnd, result);
    if (result) WorkerPause(timing.afterSuccess);
}

// The device must be there, be the one the request is for and run its
// application. One still in its boot loader is sent back to its application
// before the bus is held: leaving re-reads the identity, which takes the bus
// lock itself (it is not re-entrant).
WorkerEnd CDeviceResource::PrepareDevice() {
    CDeviceBase& bus = *device;
    if (!bus.linkUp || !bus.deviceOnline) return WorkerEnd::DeviceGone;
    if (!WorkerLeaveBootLoader(bus, kLeaveAttempts, timing.leavePause, applicationDeadline_)) {
        if (CMStopRequested()) return WorkerEnd::Stopped;
        return bus.deviceOnline ? WorkerEnd::NotInApplication : WorkerEnd::DeviceGone;
    }
    return WorkerConfirmDevice(bus, binding_, kUidAttempts, timing.uidRetry);
}

WorkerEnd CDeviceResource::TransferImage() {
    // From here on nothing goes to a controller that takes the place of the
    // bound one (link/silence_guard.h).
    SilenceGuard guard(*device, binding_.controller);
    guard_ = &guard;
    const WorkerEnd end = TransferWindows();
    guard_ = nullptr;
    return end;
}

WorkerEnd CDeviceResource::TransferWindows() {
    uint32_t windowSize = 0;
    if (!ReadWindowSize(windowSize)) return WorkerEnd::Failed;
    // A window of 0 bytes would take no block and the loop would never end.
    if (windowSize == 0) return WorkerEnd::Failed;
    while (static_cast<uint32_t>(image.readPos) < image.length) {
        if (const WorkerEnd opened = OpenWindowAt(static_cast<uint32_t>(image.readPos)); opened != WorkerEnd::Written)
            return opened;
        for (uint32_t taken = 0; taken < windowSize && static_cast<uint32_t>(image.readPos) < image.length;
             taken += kBlockSize) {
            const auto address = static_cast<uint32_t>(image.readPos);
            uint8_t block[kBlockSize];
            std::memset(block, kFiller, sizeof block);
            const uint32_t n = std::min(kBlockSize, image.Remaining());
            std::memcpy(block, image.Take(kBlockSize), n);
            bool reopened = false;
            if (const WorkerEnd sent = SendBlock(address, block, reopened); sent != WorkerEnd::Written) return sent;
            // The window was opened again at this block: it counts from here.
            if (reopened) taken = 0;
            device->Notify(NotifyResourceProgress, Percent(static_cast<uint32_t>(image.readPos), image.length));
        }
    }
    return WorkerEnd::Written;
}

// A device that went silent inside a window (it restarted) has lost the
// window: blocks sent to it now are not stored. A step whose retries met
// silence is therefore not trusted even when it went through at last (the
// guard made sure, before it went through, that the device is the bound
// one): the window is opened again where the step began, and the step
// repeated. A step that used up its budget ends the write, as always.
WorkerEnd CDeviceResource::StepEnd(bool ok, uint32_t address, uint32_t round) {
    if (CMStopRequested()) return WorkerEnd::Stopped;
    if (guard_->Replaced()) return WorkerEnd::Replaced;
    if (!ok) return WorkerEnd::Failed;
    if (!guard_->MetSilence()) return WorkerEnd::Written;
    if (round >= kReopenAttempts) {
        Log(LogLevel::Info, "resource", "the device keeps going silent at 0x%06x", address);
        return WorkerEnd::Failed;
    }
    Log(LogLevel::Info, "resource", "the device was silent: the window is opened again at 0x%06x", address);
    return OpenWindowAt(address, round + 1);
}

WorkerEnd CDeviceResource::OpenWindowAt(uint32_t address, uint32_t round) {
    const uint8_t openWindow[] = {kOpOpenWindow, static_cast<uint8_t>(~kOpOpenWindow)};
    guard_->Reset();
    const bool opened = SetAddress(address) &&
                        WriteRetried(kRegWindow, openWindow, sizeof openWindow, kOpenWindowSettle) && WaitUntilReady();
    return StepEnd(opened, address, round);
}

WorkerEnd CDeviceResource::SendBlock(uint32_t address, const uint8_t block[kBlockSize], bool& reopened) {
    for (uint32_t round = 0;; ++round) {
        guard_->Reset();
        const bool sent =
            SetAddress(address) && WriteRetried(kRegData, block, kBlockSize, kBlockSettle) && WaitUntilReady();
        const bool silence = sent && guard_->MetSilence();
        if (const WorkerEnd end = StepEnd(sent, address, round); end != WorkerEnd::Written || !silence) return end;
        // The window is open again at this block: the block goes once more.
        reopened = true;
    }
}

int CDeviceResource::ReadWindowSize(uint32_t& size) {
    uint8_t info[kWindowInfoLength] = {};
    const auto read = [&] { return device->LinkRead(kRegWindow, info, sizeof info) != 0; };
    if (!Retry(kWindowInfoAttempts, timing.windowInfoRetry, read)) return 0;
    size = info[kWindowSizeLow] | (info[kWindowSizeLow + 1] << 8);
    return 1;
}

int CDeviceResource::SetAddress(uint32_t offset) {
    const uint8_t command[] = {kOpSetAddress, static_cast<uint8_t>(~kOpSetAddress), static_cast<uint8_t>(offset),
                               static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset >> 16)};
    const auto write = [&] {
        return GuardedAttempt(guard_, [&] {
            return device->LinkWrite(kRegWindow, command, sizeof command, kSetAddressSettle) != 0;
        });
    };
    const RetryResult sent = Retry(kSetAddressAttempts, timing.addressRetry, write);
    if (sent && sent.attempts > 1)
        Log(LogLevel::Verbose, "resource", "address 0x%06x taken after %u tries", offset, sent.attempts);
    if (!sent) Log(LogLevel::Info, "resource", "address 0x%06x not taken in %u tries", offset, sent.attempts);
    return sent ? 1 : 0;
}

int CDeviceResource::ReadBusy() {
    uint8_t state = 0;
    const auto read = [&] { return GuardedAttempt(guard_, [&] { return device->LinkRead(kRegWindow, &state, 1) != 0; }); };
    // Reads that all fail count as "ready" (the steps after them find out
    // whether the device is still there); the writer sees them as silence.
    return Retry(kBusyReadAttempts, kBackToBack, read) ? state & 1 : 0;
}

int CDeviceResource::WriteRetried(uint8_t reg, const uint8_t* data, uint32_t len, std::chrono::milliseconds settle) {
    const auto write = [&] {
        return GuardedAttempt(guard_, [&] { return device->LinkWrite(reg, data, len, settle) != 0; });
    };
    const RetryResult sent = Retry(kTransferAttempts, timing.transferRetry, write);
    if (sent && sent.attempts > 1)
        Log(LogLevel::Verbose, "resource", "register %u taken after %u tries", unsigned(reg), sent.attempts);
    if (!sent) Log(LogLevel::Info, "resource", "register %u not taken in %u tries", unsigned(reg), sent.attempts);
    return sent ? 1 : 0;
}

int CDeviceResource::WaitUntilReady() {
    // Busy reads go back to back: the device's busy time is the only pause
    // between blocks.
    const auto deadline = std::chrono::steady_clock::now() + timing.readyTimeout;
    while (ReadBusy()) {
        if (CMStopRequested() || std::chrono::steady_clock::now() >= deadline) return 0;
    }
    return CMStopRequested() ? 0 : 1;
}

int CDeviceResource::SendCloseCommand() {
    const uint8_t close[] = {CmdCloseResource, static_cast<uint8_t>(~CmdCloseResource)};
    return device->LinkWrite(kRegCommand, close, sizeof close, kCloseSettle);
}

void CDeviceResource::CloseResource() {
    if (!SendCloseCommand()) return;
    // The device restarts to take the new resources; announce it again
    // when it is back, so that listeners refresh and the status is re-read.
    // Its identifier is read with its identity: the one announced is the
    // one that answers now (another one's arrival, and the loss of this
    // one, the poll thread reports).
    if (!WorkerPause(timing.afterClose)) return;
    device->ConfirmIdentity();
    device->SetDeviceOnline(1);
}
