// Boot-loader firmware programming, the steps: entering and leaving the
// boot loader, the loader's timing and information, the erase, the block
// number and the block. Each step retries as the loaders allow; the counts,
// settle delays and pauses are in link/firmware_timing.h.
#include <chrono>

#include "link/device_base.h"
#include "link/firmware_layout.h"
#include "support/cm_retry.h"
#include "support/cm_thread.h"
#include "support/log.h"
#include "support/precise_delay.h"

namespace {

using namespace firmware_budget;

}  // namespace

int CDeviceBase::EnterBootLoader() {
    static constexpr uint8_t command[2] = {CmdEnterLoader, static_cast<uint8_t>(~CmdEnterLoader)};
    // Each command is followed by its pause (the restart), failed or not.
    const auto enter = [&] {
        LinkWrite(kRegCommand, command, sizeof command, kEnterSettle);
        PreciseDelay(firmwareTiming.enterPause);
        ReadIdentity();
        return inBootLoader != 0;
    };
    const uint32_t tries = inBootLoader ? 0 : RetryWhileRunning(kEnterAttempts, kBackToBack, enter).attempts;
    Log(inBootLoader ? LogLevel::Verbose : LogLevel::Info, "firmware", "%s the boot loader after %u of %u tries",
        inBootLoader ? "in" : "not in", tries, kEnterAttempts);
    // The listeners refresh: the window now shows the boot-loader version.
    SetDeviceOnline(1);
    return inBootLoader ? 1 : 0;
}

bool CDeviceBase::SendLeaveCommands() {
    static constexpr uint8_t command[2] = {CmdLeaveLoader, static_cast<uint8_t>(~CmdLeaveLoader)};
    const auto leave = [&] {
        LinkWrite(kRegCommand, command, sizeof command, kLeaveSettle);
        PreciseDelay(firmwareTiming.leavePause);
        ReadIdentity();
        return inBootLoader == 0;
    };
    const uint32_t tries = inBootLoader ? RetryWhileRunning(kLeaveAttempts, kBackToBack, leave).attempts : 0;
    Log(inBootLoader ? LogLevel::Info : LogLevel::Verbose, "firmware", "%s the boot loader after %u of %u tries",
        inBootLoader ? "still in" : "left", tries, kLeaveAttempts);
    // inBootLoader changes only with an identity reply: clear, the controller
    // was heard running its application.
    return inBootLoader == 0;
}

int CDeviceBase::LeaveBootLoader() {
    SendLeaveCommands();
    SetDeviceOnline(1);
    // The callers look at inBootLoader themselves: the firmware write fails
    // when the controller stays in its loader, the resource writers try again.
    return 1;
}

int CDeviceBase::ReadLoaderTiming() {
    uint8_t timing[loader::kTimingLength] = {};
    const auto read = [&] { return LinkRead(loader::kRegTiming, timing, loader::kTimingLength) != 0; };
    if (!RetryWhileRunning(kInfoReadAttempts, kBackToBack, read)) return 0;
    eraseWait = timing[0];
    blockWriteDelay = timing[1];
    return 1;
}

int CDeviceBase::ReadLoaderInfo() {
    uint8_t info[loader::kInfoLength] = {};
    const auto read = [&] { return LinkRead(loader::kRegInfo, info, loader::kInfoLength) != 0; };
    if (!RetryWhileRunning(kInfoReadAttempts, kBackToBack, read)) return 0;
    const bool paged = info[0] == loader::kInfoMarker && info[1] == loader::kInfoPaged;
    pagedLoader = paged ? 1 : 0;
    blocksPerPage = paged ? info[2] : 0;
    pageBlockSize = paged ? info[3] : 0;
    return 1;
}

int CDeviceBase::EraseApplication() {
    const auto key = [&](uint32_t attempt) {
        const auto& bytes = loader::kEraseKey;
        if (LinkWrite(loader::kRegErase, bytes.data(), bytes.size(), kEraseKeySettle)) return true;
        Log(LogLevel::Verbose, "firmware", "erase key not taken (try %u of %u)", attempt, kEraseKeyAttempts);
        return false;
    };
    if (!RetryWhileRunning(kEraseKeyAttempts, firmwareTiming.retryPause, key)) return 0;

    if (pagedLoader) {
        // The paged loader reports its erase status; 0 means done.
        const auto erased = [&] {
            uint8_t status = 0xFF;
            return LinkRead(loader::kRegPage, &status, loader::kEraseStatusLength) && status == 0;
        };
        return RetryWhileRunning(kErasePolls, firmwareTiming.erasePollPause, erased) ? 1 : 0;
    }

    // The simple loader does not answer while it erases: wait the time it
    // announced; 255 means "longer", then probe until it answers again.
    PreciseDelay(eraseWait * firmwareTiming.eraseWaitUnit);
    if (Stopping()) return 0;
    if (eraseWait != loader::kEraseWaitProbe) return 1;
    const auto answers = [&] {
        uint8_t probe[loader::kProbeLength] = {};
        return LinkRead(kRegCommand, probe, loader::kProbeLength) != 0;
    };
    return RetryWhileRunning(kErasePolls, firmwareTiming.erasePollPause, answers) ? 1 : 0;
}

int CDeviceBase::SetBlockNumber(uint16_t block) {
    const uint8_t number[2] = {static_cast<uint8_t>(block & 0xFF), static_cast<uint8_t>(block >> 8)};
    const auto write = [&](uint32_t attempt) {
        if (LinkWrite(loader::kRegBlockNumber, number, sizeof number, kBlockNumberSettle)) return true;
        Log(LogLevel::Verbose, "firmware", "block number %u not taken (try %u of %u)", unsigned(block), attempt,
            kBlockNumberAttempts);
        return false;
    };
    return RetryWhileRunning(kBlockNumberAttempts, firmwareTiming.retryPause, write) ? 1 : 0;
}

int CDeviceBase::WriteBlock(uint8_t reg, const uint8_t* block32, uint32_t delayAfterMs) {
    const auto write = [&](uint32_t attempt) {
        if (LinkWrite(reg, block32, loader::kBlockLength, kBlockWriteSettle)) return true;
        Log(LogLevel::Verbose, "firmware", "block not taken (try %u of %u)", attempt, kBlockWriteAttempts);
        return false;
    };
    if (!RetryWhileRunning(kBlockWriteAttempts, firmwareTiming.retryPause, write)) return 0;
    if (delayAfterMs) PreciseDelay(delayAfterMs);
    return 1;
}
