// Boot-loader firmware programming, the steps: entering and leaving the
// boot loader, the loader's timing and information, the erase, the block
// number and the block. Each step retries as the loaders allow; the counts,
// settle delays and pauses are in link/firmware_timing.h.
#include <chrono>

#include "link/device_base.h"
#include "link/firmware_layout.h"
#include "link/loader_session.h"
#include "support/cm_retry.h"
#include "support/cm_thread.h"
#include "support/log.h"
#include "support/precise_delay.h"

namespace {

using namespace firmware_budget;

}  // namespace

int CDeviceLoaderSession::EnterBootLoader() {
    CDeviceBase& d = device_;
    static constexpr uint8_t command[2] = {CmdEnterLoader, static_cast<uint8_t>(~CmdEnterLoader)};
    // Each command is followed by its pause (the restart), failed or not.
    const auto enter = [&] {
        d.LinkWrite(kRegCommand, command, sizeof command, kEnterSettle);
        PreciseDelay(firmwareTiming.enterPause);
        d.ReadIdentity();
        return d.inBootLoader != 0;
    };
    const uint32_t tries = d.inBootLoader ? 0 : d.RetryWhileRunning(kEnterAttempts, kBackToBack, enter).attempts;
    Log(d.inBootLoader ? LogLevel::Verbose : LogLevel::Info, "firmware", "%s the boot loader after %u of %u tries",
        d.inBootLoader ? "in" : "not in", tries, kEnterAttempts);
    // The listeners refresh: the window now shows the boot-loader version.
    d.SetDeviceOnline(1);
    return d.inBootLoader ? 1 : 0;
}

CDeviceLoaderSession::Left CDeviceLoaderSession::SendLeaveCommands() {
    CDeviceBase& d = device_;
    static constexpr uint8_t command[2] = {CmdLeaveLoader, static_cast<uint8_t>(~CmdLeaveLoader)};
    // inBootLoader changes only with an identity reply: whether the last
    // try was answered tells a controller still in its loader from one that
    // no longer answers at all.
    bool answered = true;
    const auto leave = [&] {
        d.LinkWrite(kRegCommand, command, sizeof command, kLeaveSettle);
        PreciseDelay(firmwareTiming.leavePause);
        answered = d.ReadIdentity() != 0;
        return answered && d.inBootLoader == 0;
    };
    const uint32_t tries = d.inBootLoader ? d.RetryWhileRunning(kLeaveAttempts, kBackToBack, leave).attempts : 0;
    const Left left = !d.inBootLoader ? Left::Application : answered ? Left::BootLoader : Left::Silent;
    static constexpr const char* kLeft[] = {"left", "still in", "no answer from"};
    Log(left == Left::Application ? LogLevel::Verbose : LogLevel::Info, "firmware",
        "%s the boot loader after %u of %u tries", kLeft[static_cast<int>(left)], tries, kLeaveAttempts);
    return left;
}

int CDeviceLoaderSession::LeaveBootLoader() {
    SendLeaveCommands();
    device_.SetDeviceOnline(1);
    // The callers look at inBootLoader themselves: the firmware write fails
    // when the controller stays in its loader, the resource writers try again.
    return 1;
}

int CDeviceLoaderSession::ReadLoaderTiming() {
    uint8_t timing[loader::kTimingLength] = {};
    const auto read = [&] { return device_.LinkRead(loader::kRegTiming, timing, loader::kTimingLength) != 0; };
    if (!device_.RetryWhileRunning(kInfoReadAttempts, kBackToBack, read)) return 0;
    geometry.eraseWait = timing[0];
    geometry.blockWriteDelay = timing[1];
    return 1;
}

int CDeviceLoaderSession::ReadLoaderInfo() {
    uint8_t info[loader::kInfoLength] = {};
    const auto read = [&] { return device_.LinkRead(loader::kRegInfo, info, loader::kInfoLength) != 0; };
    if (!device_.RetryWhileRunning(kInfoReadAttempts, kBackToBack, read)) return 0;
    const bool paged = info[0] == loader::kInfoMarker && info[1] == loader::kInfoPaged;
    geometry.pagedLoader = paged ? 1 : 0;
    geometry.blocksPerPage = paged ? info[2] : 0;
    geometry.pageBlockSize = paged ? info[3] : 0;
    return 1;
}

int CDeviceLoaderSession::EraseApplication() {
    CDeviceBase& d = device_;
    const auto key = [&](uint32_t attempt) {
        const auto& bytes = loader::kEraseKey;
        if (d.LinkWrite(loader::kRegErase, bytes.data(), bytes.size(), kEraseKeySettle)) return true;
        Log(LogLevel::Verbose, "firmware", "erase key not taken (try %u of %u)", attempt, kEraseKeyAttempts);
        return false;
    };
    if (!d.RetryWhileRunning(kEraseKeyAttempts, firmwareTiming.retryPause, key)) return 0;

    if (geometry.pagedLoader) {
        // The paged loader reports its erase status; 0 means done.
        const auto erased = [&] {
            uint8_t status = 0xFF;
            return d.LinkRead(loader::kRegPage, &status, loader::kEraseStatusLength) && status == 0;
        };
        return d.RetryWhileRunning(kErasePolls, firmwareTiming.erasePollPause, erased) ? 1 : 0;
    }

    // The simple loader does not answer while it erases: wait the time it
    // announced; 255 means "longer", then probe until it answers again.
    PreciseDelay(geometry.eraseWait * firmwareTiming.eraseWaitUnit);
    if (d.Stopping()) return 0;
    if (geometry.eraseWait != loader::kEraseWaitProbe) return 1;
    const auto answers = [&] {
        uint8_t probe[loader::kProbeLength] = {};
        return d.LinkRead(kRegCommand, probe, loader::kProbeLength) != 0;
    };
    return d.RetryWhileRunning(kErasePolls, firmwareTiming.erasePollPause, answers) ? 1 : 0;
}

int CDeviceLoaderSession::SetBlockNumber(uint16_t block) {
    const uint8_t number[2] = {static_cast<uint8_t>(block & 0xFF), static_cast<uint8_t>(block >> 8)};
    const auto write = [&](uint32_t attempt) {
        return GuardedAttempt(guard_, [&] {
            if (device_.LinkWrite(loader::kRegBlockNumber, number, sizeof number, kBlockNumberSettle)) return true;
            Log(LogLevel::Verbose, "firmware", "block number %u not taken (try %u of %u)", unsigned(block), attempt,
                kBlockNumberAttempts);
            return false;
        });
    };
    return device_.RetryWhileRunning(kBlockNumberAttempts, firmwareTiming.retryPause, write) ? 1 : 0;
}

int CDeviceLoaderSession::WriteBlock(uint8_t reg, const uint8_t* block32, uint32_t delayAfterMs) {
    const auto write = [&](uint32_t attempt) {
        return GuardedAttempt(guard_, [&] {
            if (device_.LinkWrite(reg, block32, loader::kBlockLength, kBlockWriteSettle)) return true;
            Log(LogLevel::Verbose, "firmware", "block not taken (try %u of %u)", attempt, kBlockWriteAttempts);
            return false;
        });
    };
    if (!device_.RetryWhileRunning(kBlockWriteAttempts, firmwareTiming.retryPause, write)) return 0;
    if (delayAfterMs) PreciseDelay(delayAfterMs);
    return 1;
}
