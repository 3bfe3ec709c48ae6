#include "device/device_turbine.h"

#include <cstring>

#include "link/device_base.h"
#include "link/silence_guard.h"
#include "support/cm_retry.h"
#include "support/cm_thread.h"
#include "support/log.h"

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

constexpr CDeviceImageWorker::Family kFamily = {
    CDeviceTurbine::kDeviceType, CDeviceTurbine::kMaxImageLength, "turbine",
    NotifyTurbineWriteBegin,     NotifyTurbineWriteProgress,      NotifyTurbineWriteEnd,
};

}  // namespace

CDeviceTurbine::CDeviceTurbine() : CDeviceImageWorker(kFamily) { Start(); }

CDeviceTurbine::~CDeviceTurbine() { Stop(); }

CDeviceImageWorker::BaseTiming CDeviceTurbine::Timing() const {
    return {timing_.cycle, timing_.afterSuccess, timing_.applicationBound, timing_.stopGrace};
}

int CDeviceTurbine::IsMonitorReady() const { return IsReady() && Device()->inBootLoader == 0 ? 1 : 0; }

void CDeviceTurbine::OnDeviceEvent(int32_t code, int32_t value, void* context) {
    auto* self = static_cast<CDeviceTurbine*>(context);
    if (self && self->Device()) self->HandleDeviceEvent(code, value);
}

void CDeviceTurbine::OnArrival() {
    ReadOnConnection();
    if (WriteRequested() && !WriteRunning() && !PendingForThisController()) DropRequest(WorkerEnd::OtherController);
}

void CDeviceTurbine::OnDeparture() { Device()->Notify(NotifyTurbineParams, 0); }

void CDeviceTurbine::Cycle() {
    if (!IsMonitorReady() || Device()->WriteRunning()) {
        if (WriteRequested() && std::chrono::steady_clock::now() >= PendingDeadline())
            DropRequest(WorkerEnd::NotInApplication);
        return;
    }
    ReadInCycle();
    RunPendingRequest();
}

bool CDeviceTurbine::ApplicationAnswers() const { return !Device()->inBootLoader && !Device()->WriteRunning(); }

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
    CDeviceBase& device = *Device();
    if (!device.busLock.LockOrStop()) return;
    bool params = false, status = false;
    if (ApplicationAnswers()) {
        if (paramsRequested_.exchange(false)) params = ReadParameterBlocks() || ReadParameterBlocks();
        status = ReadStatusRecord() != 0;
    }
    device.busLock.Unlock();
    if (params) device.Notify(NotifyTurbineParams, 0);
    if (status) device.Notify(NotifyTurbineStatus, 0);
}

// ---- parameters and status ----

int CDeviceTurbine::ReadParameters() {
    if (!ReadParameterBlocks()) return 0;
    Device()->Notify(NotifyTurbineParams, 0);
    return 1;
}

int CDeviceTurbine::ReadParameterBlocks() {
    if (!Device()) return 0;
    const auto round = [&] {
        uint8_t param[CTurbineParams::kParamBlockSize] = {};
        uint8_t settings[CTurbineParams::kSettingsBlockSize] = {};
        uint8_t name[CTurbineParams::kNameBlockSize] = {};
        if (!Device()->LinkRead(kRegParams, param, sizeof param) ||
            !Device()->LinkRead(kRegSettings, settings, sizeof settings) ||
            !Device()->LinkRead(kRegName, name, sizeof name)) {
            return false;
        }
        CMLockGuard hold(paramLock_);
        return params_.TakeBlocks(param, settings, name);
    };
    return Retry(kParamReadRounds, kBackToBack, round) ? 1 : 0;
}

int CDeviceTurbine::ReadStatus() {
    if (!ReadStatusRecord()) return 0;
    Device()->Notify(NotifyTurbineStatus, 0);
    return 1;
}

int CDeviceTurbine::ReadStatusRecord() {
    if (!Device()) return 0;
    uint8_t status[CTurbineParams::kStatusRecordSize] = {};
    if (!Device()->LinkRead(kRegStatus, status, sizeof status)) return 0;
    {
        CMLockGuard hold(paramLock_);
        params_.TakeStatus(status);
    }
    uint8_t extra[kStatusExtraLength] = {};
    return Device()->LinkRead(kRegSettings, extra, sizeof extra) ? 1 : 0;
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

// The worker starts a write only while the device runs its application;
// a device that changed mode is brought back first, before the bus is
// held, because leaving the boot loader reads the identity under it. So
// is the identifier read that makes sure it is the device written into.
WorkerEnd CDeviceTurbine::Prepare(RequestRun&) {
    if (!LeaveBootLoader(kLeaveAttempts, timing_.leavePause))
        return Device()->deviceOnline ? WorkerEnd::NotInApplication : WorkerEnd::DeviceGone;
    return ConfirmDevice(kUidAttempts, timing_.uidRetry);
}

// With the bus held, the device gets its start delay; it must still be
// there and run its application.
WorkerEnd CDeviceTurbine::Transfer(RequestRun& run) {
    const CDeviceBase& bus = *Device();
    if (!Pause(timing_.startDelay) || !bus.linkUp || !bus.deviceOnline || bus.inBootLoader)
        return WorkerEnd::DeviceGone;
    run.transferBegan = true;
    return Guarded([this] { return TransferBlocks(); });
}

int CDeviceTurbine::ReadLoaderState(uint8_t state[2]) {
    const auto read = [&] { return Device()->LinkRead(kRegLoader, state, 2) != 0; };
    return Retry(kLoaderStateAttempts, timing_.stateRetry, read) ? 1 : 0;
}

WorkerEnd CDeviceTurbine::TransferBlocks() {
    uint8_t state[2] = {};
    if (!ReadLoaderState(state)) return WorkerEnd::Failed;
    if ((state[0] & kReadyMask) != kReadySignature || state[1] == 0) return WorkerEnd::Failed;
    const uint32_t blockTimeMs = state[1];

    const CMBuffer& image = Image();
    while (static_cast<uint32_t>(image.readPos) < image.length) {
        const auto offset = static_cast<uint16_t>(image.readPos);
        const uint8_t setOffset[] = {kOpSetOffset, static_cast<uint8_t>(~kOpSetOffset), static_cast<uint8_t>(offset),
                                     static_cast<uint8_t>(offset >> 8)};
        const auto sendOffset = [&] {
            return GuardedAttempt(Guard(), [&] {
                return Device()->LinkWrite(kRegLoader, setOffset, sizeof setOffset, kLoaderSettle) != 0;
            });
        };
        const RetryResult sent = Retry(kOffsetAttempts, timing_.offsetRetry, sendOffset);
        if (!sent) {
            Log(LogLevel::Info, "turbine", "offset %u not taken in %u tries", unsigned(offset), sent.attempts);
            return WorkerEnd::Failed;
        }

        uint8_t block[kBlockSize];
        TakeBlock(block);
        if (!WriteBlockVerified(block, blockTimeMs)) return WorkerEnd::Failed;
        ReportProgress();
    }
    const uint8_t finish[] = {kOpFinish, static_cast<uint8_t>(~kOpFinish)};
    // The device ends the write by itself when this is lost; its result
    // does not change the outcome.
    Device()->LinkWrite(kRegLoader, finish, sizeof finish, kLoaderSettle);
    return WorkerEnd::Written;
}

int CDeviceTurbine::WriteBlockVerified(const uint8_t block[kBlockSize], uint32_t blockTimeMs) {
    const auto write = [&] {
        return GuardedAttempt(Guard(), [&] { return Device()->LinkWrite(kRegBlock, block, kBlockSize, kLoaderSettle) != 0; });
    };
    const RetryResult written = Retry(kBlockWriteAttempts, timing_.transferRetry, write);
    if (!written) {
        Log(LogLevel::Info, "turbine", "block not taken in %u tries", written.attempts);
        return 0;
    }
    if (!Pause(std::chrono::milliseconds(blockTimeMs))) return 0;

    // Past the busy polls the read-back decides whether the block was stored.
    const auto stored = [&] {
        uint8_t state[2] = {};
        const RetryStep read =
            GuardedAttempt(Guard(), [&] { return Device()->LinkRead(kRegLoader, state, sizeof state) != 0; });
        if (read != RetryStep::Done) return read;
        return state[0] & kBusyBit ? RetryStep::Again : RetryStep::Done;
    };
    Retry(kBusyPolls, timing_.transferRetry, stored);
    if (CMStopRequested()) return 0;

    uint8_t back[kBlockSize] = {};
    const auto readBack = [&] {
        return GuardedAttempt(Guard(), [&] { return Device()->LinkRead(kRegBlock, back, sizeof back) != 0; });
    };
    const bool read = Retry(kReadBackAttempts, timing_.transferRetry, readBack).ok;
    // The whole block is compared, filler included: a block the device did
    // not store (or stored wrongly) fails the write.
    if (read && std::memcmp(back, block, kBlockSize) == 0) return 1;
    Log(LogLevel::Info, "turbine", "block %s", read ? "read back differs" : "not read back");
    return 0;
}
