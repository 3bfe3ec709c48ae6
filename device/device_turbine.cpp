#include "device/device_turbine.h"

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

using namespace turbine_budget;

// Device registers of the turbine controller.
constexpr uint8_t kRegStatus = 1;    // read: 19-byte status record
constexpr uint8_t kRegParams = 2;    // read: 32-byte parameter block
constexpr uint8_t kRegName = 3;      // read: 32-byte name block
constexpr uint8_t kRegSettings = 7;  // read: 6-byte settings block, or 3 status bytes
constexpr uint8_t kRegLoader = 9;    // read: loader state; write: block offset, finish
constexpr uint8_t kRegBlock = 10;    // write: data block; read: read-back

constexpr uint32_t kStatusExtraLength = 3;

constexpr uint8_t kOpSetOffset = 0x01;
constexpr uint8_t kOpFinish = 0x02;

// Loader state: byte 0 carries 0xA in its high nibble when the resource
// loader is ready, and its busy flag in bit 0; byte 1 is the block time.
constexpr uint8_t kReadyMask = 0xF0;
constexpr uint8_t kReadySignature = 0xA0;
constexpr uint8_t kBusyBit = 0x01;

// Bytes after the image end in the last block, compared on read-back too;
// erased flash reads 0xFF.
constexpr uint8_t kFiller = 0xFF;

}  // namespace

CDeviceTurbine::CDeviceTurbine() { thread.Start(&CDeviceTurbine::ThreadEntry, this); }

CDeviceTurbine::~CDeviceTurbine() { Stop(); }

void CDeviceTurbine::SetDeviceLink(CDeviceBase* base) { device = base; }

void CDeviceTurbine::SetListener(DeviceListenerFn function, void* context) {
    if (device) device->SetListener(kDeviceType, function, context);
}

int CDeviceTurbine::SetImage(const uint8_t* data, uint32_t length, const WorkerBinding& binding) {
    if (length == 0 || !data) return 0;
    CMLockGuard hold(imageLock_);
    if (writeRunning_) return 0;
    binding_ = binding;
    applicationDeadline_ = std::chrono::steady_clock::now() + timing.applicationBound;
    if (length > kMaxImageLength) {
        // A 16-bit offset would wrap and overwrite the start of the
        // device's copy: keep no image, the worker ends the request failed.
        image.Free();
    } else if (!image.Assign(data, length)) {
        image.Free();
        writeRequested = 0;
        return 0;
    }
    writeRequested = 1;
    return 1;
}

int CDeviceTurbine::IsReady() const {
    return device && device->linkUp && device->deviceOnline && device->deviceType == kDeviceType ? 1 : 0;
}

int CDeviceTurbine::IsMonitorReady() const { return IsReady() && device->inBootLoader == 0 ? 1 : 0; }

void CDeviceTurbine::OnDeviceEvent(int32_t code, int32_t value, void* context) {
    auto* self = static_cast<CDeviceTurbine*>(context);
    if (!self || !self->running || !self->device) return;
    switch (code) {
        case NotifyDeviceOnline:
            if (value) {
                self->ReadOnConnection();
                // A request waiting for its device is not written into another.
                if (self->writeRequested && !self->writeRunning_ &&
                    !WorkerSameDevice(*self->device, self->PendingRequest().binding))
                    self->DropRequest(WorkerEnd::OtherController);
                self->wakeSemaphore.Release(1);
            } else {
                // Listeners clear what they show before the worker pauses.
                self->device->Notify(NotifyTurbineParams, 0);
                if (self->writeRequested && !self->writeRunning_) self->DropRequest(WorkerEnd::DeviceGone);
                self->wakeSemaphore.WaitOrStop();
            }
            break;
        case NotifyWriteBegin: self->wakeSemaphore.WaitOrStop(); break;
        case NotifyWriteEnd: self->wakeSemaphore.Release(1); break;
        default: break;
    }
}

void CDeviceTurbine::Stop() {
    if (!thread.Started()) return;
    running = 0;
    std::this_thread::sleep_for(timing.stopGrace);
    wakeSemaphore.Release(1);
    thread.Stop();
    {
        CMLockGuard hold(imageLock_);
        image.Free();
    }
    wakeSemaphore.Close();
}

void CDeviceTurbine::ThreadEntry(void* context) { static_cast<CDeviceTurbine*>(context)->Run(); }

void CDeviceTurbine::Run() {
    while (running) {
        if (!wakeSemaphore.WaitOrStop()) break;
        if (!running) {
            wakeSemaphore.Release(1);
            break;
        }
        Cycle();
        wakeSemaphore.Release(1);
        PreciseDelay(timing.cycle);
    }
}

void CDeviceTurbine::Cycle() {
    // While the device runs its boot loader (or a firmware write runs) a
    // pending write waits, for as long as the device has to come back.
    if (!IsMonitorReady() || device->WriteRunning()) {
        if (writeRequested && std::chrono::steady_clock::now() >= PendingRequest().deadline)
            DropRequest(WorkerEnd::NotInApplication);
        return;
    }
    ReadInCycle();
    if (!writeRequested) return;
    {
        CMLockGuard hold(imageLock_);
        writeRunning_ = true;
    }
    RunResourceWrite();
}

void CDeviceTurbine::EndRequest() {
    CMLockGuard hold(imageLock_);
    writeRequested = 0;
    writeRunning_ = false;
}

CDeviceTurbine::Pending CDeviceTurbine::PendingRequest() {
    CMLockGuard hold(imageLock_);
    return {binding_, applicationDeadline_};
}

void CDeviceTurbine::DropRequest(WorkerEnd why) {
    {
        CMLockGuard hold(imageLock_);
        if (!writeRequested || writeRunning_) return;
        writeRequested = 0;
    }
    lastEnd_ = why;
    device->Notify(NotifyTurbineWriteEnd, 0);
}

bool CDeviceTurbine::ApplicationAnswers() const { return !device->inBootLoader && !device->WriteRunning(); }

// A boot loader does not answer the application's registers, and each
// unanswered read holds the link for its whole reply wait: while the boot
// loader runs (or a firmware write is under way) the reads wait, and the
// parameters of that connection are read once the application answers.
// The listener runs on the thread that announced the device (the poll
// thread, also during a firmware write), so its reads never come between
// the transactions of a firmware block.
void CDeviceTurbine::ReadOnConnection() {
    if (!ApplicationAnswers()) {
        paramsRequested_ = true;
        return;
    }
    paramsRequested_ = false;
    if (!ReadParameters()) ReadParameters();
    ReadStatus();
}

// The worker's own reads take the bus lock and look at the device's state
// under it: a firmware write that begins meanwhile never finds one of them
// between the transactions of its blocks. The listeners hear of the reads
// once the lock is released.
void CDeviceTurbine::ReadInCycle() {
    if (!device->busLock.LockOrStop()) return;
    bool params = false, status = false;
    if (ApplicationAnswers()) {
        if (paramsRequested_.exchange(false)) params = ReadParameterBlocks() || ReadParameterBlocks();
        status = ReadStatusRecord() != 0;
    }
    device->busLock.Unlock();
    if (params) device->Notify(NotifyTurbineParams, 0);
    if (status) device->Notify(NotifyTurbineStatus, 0);
}

// ---- parameters and status ----

int CDeviceTurbine::ReadParameters() {
    if (!ReadParameterBlocks()) return 0;
    device->Notify(NotifyTurbineParams, 0);
    return 1;
}

int CDeviceTurbine::ReadParameterBlocks() {
    if (!device) return 0;
    const auto round = [&] {
        uint8_t param[CTurbineParams::kParamBlockSize] = {};
        uint8_t settings[CTurbineParams::kSettingsBlockSize] = {};
        uint8_t name[CTurbineParams::kNameBlockSize] = {};
        if (!device->LinkRead(kRegParams, param, sizeof param) ||
            !device->LinkRead(kRegSettings, settings, sizeof settings) ||
            !device->LinkRead(kRegName, name, sizeof name)) {
            return false;
        }
        CMLockGuard hold(paramLock_);
        return params_.TakeBlocks(param, settings, name);
    };
    return Retry(kParamReadRounds, kBackToBack, round) ? 1 : 0;
}

int CDeviceTurbine::ReadStatus() {
    if (!ReadStatusRecord()) return 0;
    device->Notify(NotifyTurbineStatus, 0);
    return 1;
}

int CDeviceTurbine::ReadStatusRecord() {
    if (!device) return 0;
    uint8_t status[CTurbineParams::kStatusRecordSize] = {};
    if (!device->LinkRead(kRegStatus, status, sizeof status)) return 0;
    {
        CMLockGuard hold(paramLock_);
        params_.TakeStatus(status);
    }
    uint8_t extra[kStatusExtraLength] = {};
    return device->LinkRead(kRegSettings, extra, sizeof extra) ? 1 : 0;
}

int CDeviceTurbine::GetParamText(int index, char16_t* text, int32_t* number) {
    if (!IsMonitorReady()) return 0;
    CMLockGuard hold(paramLock_);
    return params_.GetText(index, text, number);
}

int CDeviceTurbine::SetParamText(int index, const char16_t* text) {
    CMLockGuard hold(paramLock_);
    return params_.SetText(index, text);
}

CTurbineParams CDeviceTurbine::Params() const {
    CMLockGuard hold(paramLock_);
    return params_;
}

// ---- resource write ----

void CDeviceTurbine::RunResourceWrite() {
    CDeviceBase& bus = *device;
    Log(LogLevel::Info, "turbine", "resource write of %u bytes begins", unsigned(image.length));
    bus.Notify(NotifyTurbineWriteBegin, 0);
    int result = 0;
    WorkerEnd end = WorkerEnd::Failed;
    // The worker starts a write only while the device runs its application;
    // a device that changed mode is brought back first, before the bus is
    // held, because leaving the boot loader reads the identity under it. So
    // is the identifier read that makes sure it is the device written into.
    const bool haveImage = image.length > 0 && image.length <= kMaxImageLength && image.data;
    if (haveImage) {
        if (!WorkerLeaveBootLoader(bus, kLeaveAttempts, timing.leavePause, applicationDeadline_))
            end = bus.deviceOnline ? WorkerEnd::NotInApplication : WorkerEnd::DeviceGone;
        else
            end = WorkerConfirmDevice(bus, binding_, kUidAttempts, timing.uidRetry);
    }
    if (end == WorkerEnd::Written && bus.busLock.LockOrStop()) {
        end = WorkerEnd::DeviceGone;
        if (WorkerPause(timing.startDelay) && bus.linkUp && bus.deviceOnline && !bus.inBootLoader) {
            end = TransferImage();
            result = end == WorkerEnd::Written ? 1 : 0;
        }
        bus.busLock.Unlock();
    }
    if (CMStopRequested()) end = WorkerEnd::Stopped;
    // Another controller that took the place of the one written into is
    // announced by the poll thread with its next poll.
    lastEnd_ = end;
    Log(LogLevel::Info, "turbine", "resource write ended: %s", WorkerEndName(end));
    // The request ends before its end is announced: a listener that hands
    // over the next image on the end notification is not refused as busy,
    // and that new request is not cleared after it was accepted.
    EndRequest();
    bus.Notify(NotifyTurbineWriteEnd, result);
    if (result) WorkerPause(timing.afterSuccess);
}

int CDeviceTurbine::ReadLoaderState(uint8_t state[2]) {
    const auto read = [&] { return device->LinkRead(kRegLoader, state, 2) != 0; };
    return Retry(kLoaderStateAttempts, timing.stateRetry, read) ? 1 : 0;
}

WorkerEnd CDeviceTurbine::TransferImage() {
    // From here on nothing goes to a controller that takes the place of the
    // bound one (link/silence_guard.h).
    SilenceGuard guard(*device, binding_.controller);
    guard_ = &guard;
    WorkerEnd end = TransferBlocks();
    if (guard.Replaced()) end = WorkerEnd::Replaced;
    guard_ = nullptr;
    return end;
}

WorkerEnd CDeviceTurbine::TransferBlocks() {
    uint8_t state[2] = {};
    if (!ReadLoaderState(state)) return WorkerEnd::Failed;
    if ((state[0] & kReadyMask) != kReadySignature || state[1] == 0) return WorkerEnd::Failed;
    const uint32_t blockTimeMs = state[1];

    while (static_cast<uint32_t>(image.readPos) < image.length) {
        const auto offset = static_cast<uint16_t>(image.readPos);
        const uint8_t setOffset[] = {kOpSetOffset, static_cast<uint8_t>(~kOpSetOffset), static_cast<uint8_t>(offset),
                                     static_cast<uint8_t>(offset >> 8)};
        const auto sendOffset = [&] {
            return GuardedAttempt(guard_, [&] {
                return device->LinkWrite(kRegLoader, setOffset, sizeof setOffset, kLoaderSettle) != 0;
            });
        };
        const RetryResult sent = Retry(kOffsetAttempts, timing.offsetRetry, sendOffset);
        if (!sent) {
            Log(LogLevel::Info, "turbine", "offset %u not taken in %u tries", unsigned(offset), sent.attempts);
            return WorkerEnd::Failed;
        }

        uint8_t block[kBlockSize];
        std::memset(block, kFiller, sizeof block);
        const uint32_t n = std::min(kBlockSize, image.Remaining());
        std::memcpy(block, image.Take(n), n);
        if (!WriteBlockVerified(block, blockTimeMs)) return WorkerEnd::Failed;
        device->Notify(NotifyTurbineWriteProgress, Percent(static_cast<uint32_t>(image.readPos), image.length));
    }
    const uint8_t finish[] = {kOpFinish, static_cast<uint8_t>(~kOpFinish)};
    // The device ends the write by itself when this is lost; its result
    // does not change the outcome.
    device->LinkWrite(kRegLoader, finish, sizeof finish, kLoaderSettle);
    return WorkerEnd::Written;
}

int CDeviceTurbine::WriteBlockVerified(const uint8_t block[kBlockSize], uint32_t blockTimeMs) {
    const auto write = [&] {
        return GuardedAttempt(guard_, [&] { return device->LinkWrite(kRegBlock, block, kBlockSize, kLoaderSettle) != 0; });
    };
    const RetryResult written = Retry(kBlockWriteAttempts, timing.transferRetry, write);
    if (!written) {
        Log(LogLevel::Info, "turbine", "block not taken in %u tries", written.attempts);
        return 0;
    }
    if (!WorkerPause(std::chrono::milliseconds(blockTimeMs))) return 0;

    // Past the busy polls the read-back decides whether the block was stored.
    const auto stored = [&] {
        uint8_t state[2] = {};
        const RetryStep read =
            GuardedAttempt(guard_, [&] { return device->LinkRead(kRegLoader, state, sizeof state) != 0; });
        if (read != RetryStep::Done) return read;
        return state[0] & kBusyBit ? RetryStep::Again : RetryStep::Done;
    };
    Retry(kBusyPolls, timing.transferRetry, stored);
    if (CMStopRequested()) return 0;

    uint8_t back[kBlockSize] = {};
    const auto readBack = [&] {
        return GuardedAttempt(guard_, [&] { return device->LinkRead(kRegBlock, back, sizeof back) != 0; });
    };
    const bool read = Retry(kReadBackAttempts, timing.transferRetry, readBack).ok;
    // The whole block is compared, filler included: a block the device did
    // not store (or stored wrongly) fails the write.
    if (read && std::memcmp(back, block, kBlockSize) == 0) return 1;
    Log(LogLevel::Info, "turbine", "block %s", read ? "read back differs" : "not read back");
    return 0;
}
