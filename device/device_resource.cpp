#include "device/device_resource.h"

#include "link/device_base.h"
#include "link/silence_guard.h"
#include "support/cm_retry.h"
#include "support/cm_thread.h"
#include "support/log.h"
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

constexpr CDeviceImageWorker::Family kFamily = {
    CDeviceResource::kDeviceType, CDeviceResource::kMaxImageLength, "resource",
    NotifyResourceBegin,          NotifyResourceProgress,           NotifyResourceEnd,
};

}  // namespace

CDeviceResource::CDeviceResource() : CDeviceImageWorker(kFamily) { Start(); }

CDeviceResource::~CDeviceResource() { Stop(); }

void CDeviceResource::OnDeviceEvent(int32_t code, int32_t value, void* context) {
    if (auto* self = static_cast<CDeviceResource*>(context)) self->HandleDeviceEvent(code, value);
}

CDeviceImageWorker::BaseTiming CDeviceResource::Timing() const {
    return {timing_.cycle, timing_.afterSuccess, timing_.applicationBound, timing_.stopGrace};
}

void CDeviceResource::OnArrival() {
    queryRequested_ = 1;
    workSignal_.Release(1);
}

void CDeviceResource::Cycle() {
    if (!Device()) return;
    if (queryRequested_) QueryStatus();
    RunPendingRequest();
}

void CDeviceResource::BetweenCycles() {
    // The token is not held meanwhile, so pausing works as before.
    if (queryRequested_ || WriteRequested())
        PreciseDelay(timing_.cycle);
    else
        workSignal_.WaitFor(timing_.idleWake);
}

void CDeviceResource::QueryStatus() {
    CDeviceBase& device = *Device();
    // A boot loader does not answer the application's registers, and each
    // unanswered read holds the link for its whole reply wait: the read
    // waits until the application runs and no firmware write is under way.
    // Under the bus lock, so that it never comes between the transactions
    // of one block of a firmware write.
    if (!device.busLock.LockOrStop()) return;
    uint8_t status = 0;
    const bool application = !device.inBootLoader && !device.WriteRunning();
    const bool read = application && device.LinkRead(kRegStatus, &status, 1);
    device.busLock.Unlock();
    if (!read) return;
    statusByte_ = status;
    queryRequested_ = 0;
    device.Notify(NotifyResourceQuery, 0);
}

// After the start delay (the device restarts its application after the
// firmware write), the device must be there, be the one the request is for
// and run its application. One still in its boot loader is sent back to
// its application before the bus is held: leaving re-reads the identity,
// which takes the bus lock itself (it is not re-entrant).
WorkerEnd CDeviceResource::Prepare(RequestRun&) {
    if (!Pause(timing_.startDelay)) return WorkerEnd::Failed;
    const CDeviceBase& bus = *Device();
    if (!bus.linkUp || !bus.deviceOnline) return WorkerEnd::DeviceGone;
    if (!LeaveBootLoader(kLeaveAttempts, timing_.leavePause))
        return bus.deviceOnline ? WorkerEnd::NotInApplication : WorkerEnd::DeviceGone;
    return ConfirmDevice(kUidAttempts, timing_.uidRetry);
}

WorkerEnd CDeviceResource::Transfer(RequestRun& run) {
    const CDeviceBase& bus = *Device();
    run.transferBegan = bus.linkUp && bus.deviceOnline && !bus.inBootLoader;
    if (!run.transferBegan) return WorkerEnd::Failed;
    return Guarded([this] { return TransferWindows(); });
}

WorkerEnd CDeviceResource::Finish(WorkerEnd end, const RequestRun& run) {
    // A transfer that failed may have failed because another controller
    // took the place of this one after the last step: it is asked who it
    // is before anything else is sent.
    if (run.transferBegan && end == WorkerEnd::Failed &&
        ConfirmDevice(kUidAttempts, timing_.uidRetry) == WorkerEnd::OtherController)
        end = WorkerEnd::Replaced;
    // The closing command ends the resource write on the device; another
    // controller than the one written into is not sent it. A write cut by
    // the tool's shutdown sends it too (the device then restarts with the
    // windows it has, as after any failed write), but does not wait for the
    // restart.
    const bool another = end == WorkerEnd::OtherController || end == WorkerEnd::Replaced;
    if (run.haveImage && !CMStopRequested() && !another) CloseResource();
    if (run.transferBegan && CMStopRequested()) SendCloseCommand();
    return end;
}

WorkerEnd CDeviceResource::TransferWindows() {
    uint32_t windowSize = 0;
    if (!ReadWindowSize(windowSize)) return WorkerEnd::Failed;
    // A window of 0 bytes would take no block and the loop would never end.
    if (windowSize == 0) return WorkerEnd::Failed;
    const CMBuffer& image = Image();
    const auto position = [&image] { return static_cast<uint32_t>(image.readPos); };
    while (position() < image.length) {
        if (const WorkerEnd opened = OpenWindowAt(position()); opened != WorkerEnd::Written) return opened;
        for (uint32_t taken = 0; taken < windowSize && position() < image.length; taken += kBlockSize) {
            const uint32_t address = position();
            uint8_t block[kBlockSize];
            TakeBlock(block);
            bool reopened = false;
            if (const WorkerEnd sent = SendBlock(address, block, reopened); sent != WorkerEnd::Written) return sent;
            // The window was opened again at this block: it counts from here.
            if (reopened) taken = 0;
            ReportProgress();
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
    if (Guard()->Replaced()) return WorkerEnd::Replaced;
    if (!ok) return WorkerEnd::Failed;
    if (!Guard()->MetSilence()) return WorkerEnd::Written;
    if (round >= kReopenAttempts) {
        Log(LogLevel::Info, "resource", "the device keeps going silent at 0x%06x", address);
        return WorkerEnd::Failed;
    }
    Log(LogLevel::Info, "resource", "the device was silent: the window is opened again at 0x%06x", address);
    return OpenWindowAt(address, round + 1);
}

WorkerEnd CDeviceResource::OpenWindowAt(uint32_t address, uint32_t round) {
    const uint8_t openWindow[] = {kOpOpenWindow, static_cast<uint8_t>(~kOpOpenWindow)};
    Guard()->Reset();
    const bool opened = SetAddress(address) &&
                        WriteRetried(kRegWindow, openWindow, sizeof openWindow, kOpenWindowSettle) && WaitUntilReady();
    return StepEnd(opened, address, round);
}

WorkerEnd CDeviceResource::SendBlock(uint32_t address, const uint8_t block[kBlockSize], bool& reopened) {
    for (uint32_t round = 0;; ++round) {
        Guard()->Reset();
        const bool sent =
            SetAddress(address) && WriteRetried(kRegData, block, kBlockSize, kBlockSettle) && WaitUntilReady();
        const bool silence = sent && Guard()->MetSilence();
        if (const WorkerEnd end = StepEnd(sent, address, round); end != WorkerEnd::Written || !silence) return end;
        // The window is open again at this block: the block goes once more.
        reopened = true;
    }
}

int CDeviceResource::ReadWindowSize(uint32_t& size) {
    uint8_t info[kWindowInfoLength] = {};
    const auto read = [&] { return Device()->LinkRead(kRegWindow, info, sizeof info) != 0; };
    if (!Retry(kWindowInfoAttempts, timing_.windowInfoRetry, read)) return 0;
    size = info[kWindowSizeLow] | (info[kWindowSizeLow + 1] << 8);
    return 1;
}

int CDeviceResource::SetAddress(uint32_t offset) {
    const uint8_t command[] = {kOpSetAddress, static_cast<uint8_t>(~kOpSetAddress), static_cast<uint8_t>(offset),
                               static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset >> 16)};
    const auto write = [&] {
        return GuardedAttempt(Guard(), [&] {
            return Device()->LinkWrite(kRegWindow, command, sizeof command, kSetAddressSettle) != 0;
        });
    };
    const RetryResult sent = Retry(kSetAddressAttempts, timing_.addressRetry, write);
    if (sent && sent.attempts > 1)
        Log(LogLevel::Verbose, "resource", "address 0x%06x taken after %u tries", offset, sent.attempts);
    if (!sent) Log(LogLevel::Info, "resource", "address 0x%06x not taken in %u tries", offset, sent.attempts);
    return sent ? 1 : 0;
}

int CDeviceResource::ReadBusy() {
    uint8_t state = 0;
    const auto read = [&] { return GuardedAttempt(Guard(), [&] { return Device()->LinkRead(kRegWindow, &state, 1) != 0; }); };
    // Reads that all fail count as "ready" (the steps after them find out
    // whether the device is still there); the writer sees them as silence.
    return Retry(kBusyReadAttempts, kBackToBack, read) ? state & 1 : 0;
}

int CDeviceResource::WriteRetried(uint8_t reg, const uint8_t* data, uint32_t len, std::chrono::milliseconds settle) {
    const auto write = [&] {
        return GuardedAttempt(Guard(), [&] { return Device()->LinkWrite(reg, data, len, settle) != 0; });
    };
    const RetryResult sent = Retry(kTransferAttempts, timing_.transferRetry, write);
    if (sent && sent.attempts > 1)
        Log(LogLevel::Verbose, "resource", "register %u taken after %u tries", unsigned(reg), sent.attempts);
    if (!sent) Log(LogLevel::Info, "resource", "register %u not taken in %u tries", unsigned(reg), sent.attempts);
    return sent ? 1 : 0;
}

int CDeviceResource::WaitUntilReady() {
    // Busy reads go back to back: the device's busy time is the only pause
    // between blocks.
    const auto deadline = std::chrono::steady_clock::now() + timing_.readyTimeout;
    while (ReadBusy()) {
        if (CMStopRequested() || std::chrono::steady_clock::now() >= deadline) return 0;
    }
    return CMStopRequested() ? 0 : 1;
}

int CDeviceResource::SendCloseCommand() {
    const uint8_t close[] = {CmdCloseResource, static_cast<uint8_t>(~CmdCloseResource)};
    return Device()->LinkWrite(kRegCommand, close, sizeof close, kCloseSettle);
}

void CDeviceResource::CloseResource() {
    if (!SendCloseCommand()) return;
    // The device restarts to take the new resources; announce it again
    // when it is back, so that listeners refresh and the status is re-read.
    // Its identifier is read with its identity: the one announced is the
    // one that answers now (another one's arrival, and the loss of this
    // one, the poll thread reports).
    if (!Pause(timing_.afterClose)) return;
    Device()->ConfirmIdentity();
    Device()->SetDeviceOnline(1);
}
