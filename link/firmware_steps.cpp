// Boot-loader firmware programming, the steps: entering and leaving the
// boot loader, the loader's timing and information, the erase, the block
// number and the block. Each step retries as the loaders allow.
#include <chrono>

#include "link/device_base.h"
#include "link/firmware_layout.h"
#include "support/cm_thread.h"
#include "support/log.h"
#include "support/precise_delay.h"

namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// Entering the loader restarts the controller; it answers again within 25
// tries (FirmwareTiming::enterPause apart), showing the boot-loader mark in
// its identity.
constexpr uint32_t kEnterAttempts = 25;
constexpr milliseconds kEnterSettle = 5ms;
// Leaving restarts the application; it answers within 12 tries.
constexpr uint32_t kLeaveAttempts = 12;
constexpr milliseconds kLeaveSettle = 20ms;

// Reads of the loader's timing and information registers, back to back.
constexpr uint32_t kInfoReadAttempts = 4;

constexpr uint32_t kEraseKeyAttempts = 5;
constexpr milliseconds kEraseKeySettle = 5ms;
// A paged loader's erase may take up to about 10 s: 100 polls 100 ms apart.
// The same budget applies to probing a simple loader after its long erase.
constexpr uint32_t kErasePolls = 100;

constexpr uint32_t kBlockNumberAttempts = 10;
constexpr milliseconds kBlockNumberSettle = 2ms;
constexpr uint32_t kBlockWriteAttempts = 5;

void Pause(milliseconds ms) { PreciseDelay(static_cast<uint32_t>(ms.count())); }

// The steps end early when the tool shuts down.
bool Stopping(const CDeviceBase& device) { return !device.running || CMStopRequested(); }

}  // namespace

int CDeviceBase::EnterBootLoader() {
    static constexpr uint8_t command[2] = {CmdEnterLoader, static_cast<uint8_t>(~CmdEnterLoader)};
    uint32_t attempt = 0;
    for (; attempt < kEnterAttempts && !inBootLoader && !Stopping(*this); ++attempt) {
        LinkWrite(kRegCommand, command, sizeof command, static_cast<uint32_t>(kEnterSettle.count()));
        Pause(firmwareTiming.enterPause);
        ReadIdentity();
    }
    Log(inBootLoader ? LogLevel::Verbose : LogLevel::Info, "firmware", "%s the boot loader after %u of %u tries",
        inBootLoader ? "in" : "not in", attempt, kEnterAttempts);
    // The listeners refresh: the window now shows the boot-loader version.
    SetDeviceOnline(1);
    return inBootLoader ? 1 : 0;
}

bool CDeviceBase::SendLeaveCommands() {
    static constexpr uint8_t command[2] = {CmdLeaveLoader, static_cast<uint8_t>(~CmdLeaveLoader)};
    uint32_t attempt = 0;
    for (; attempt < kLeaveAttempts && inBootLoader && !Stopping(*this); ++attempt) {
        LinkWrite(kRegCommand, command, sizeof command, static_cast<uint32_t>(kLeaveSettle.count()));
        Pause(firmwareTiming.leavePause);
        ReadIdentity();
    }
    Log(inBootLoader ? LogLevel::Info : LogLevel::Verbose, "firmware", "%s the boot loader after %u of %u tries",
        inBootLoader ? "still in" : "left", attempt, kLeaveAttempts);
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
    for (uint32_t attempt = 0; attempt < kInfoReadAttempts; ++attempt) {
        uint8_t timing[loader::kTimingLength] = {};
        if (LinkRead(loader::kRegTiming, timing, loader::kTimingLength)) {
            eraseWait = timing[0];
            blockWriteDelay = timing[1];
            return 1;
        }
    }
    return 0;
}

int CDeviceBase::ReadLoaderInfo() {
    for (uint32_t attempt = 0; attempt < kInfoReadAttempts; ++attempt) {
        uint8_t info[loader::kInfoLength] = {};
        if (!LinkRead(loader::kRegInfo, info, loader::kInfoLength)) continue;
        const bool paged = info[0] == loader::kInfoMarker && info[1] == loader::kInfoPaged;
        pagedLoader = paged ? 1 : 0;
        blocksPerPage = paged ? info[2] : 0;
        pageBlockSize = paged ? info[3] : 0;
        return 1;
    }
    return 0;
}

int CDeviceBase::EraseApplication() {
    bool started = false;
    for (uint32_t attempt = 0; attempt < kEraseKeyAttempts && !started && !Stopping(*this); ++attempt) {
        started = LinkWrite(loader::kRegErase, loader::kEraseKey.data(), loader::kEraseKey.size(),
                            static_cast<uint32_t>(kEraseKeySettle.count())) != 0;
        if (!started) {
            Log(LogLevel::Verbose, "firmware", "erase key not taken (try %u of %u)", attempt + 1, kEraseKeyAttempts);
            Pause(firmwareTiming.retryPause);
        }
    }
    if (!started) return 0;

    if (pagedLoader) {
        // The paged loader reports its erase status; 0 means done.
        for (uint32_t poll = 0; poll < kErasePolls && !Stopping(*this); ++poll) {
            uint8_t status = 0xFF;
            if (LinkRead(loader::kRegPage, &status, loader::kEraseStatusLength) && status == 0) return 1;
            Pause(firmwareTiming.erasePollPause);
        }
        return 0;
    }

    // The simple loader does not answer while it erases: wait the time it
    // announced; 255 means "longer", then probe until it answers again.
    Pause(eraseWait * firmwareTiming.eraseWaitUnit);
    if (Stopping(*this)) return 0;
    if (eraseWait != loader::kEraseWaitProbe) return 1;
    for (uint32_t poll = 0; poll < kErasePolls && !Stopping(*this); ++poll) {
        uint8_t probe[loader::kProbeLength] = {};
        if (LinkRead(kRegCommand, probe, loader::kProbeLength)) return 1;
        Pause(firmwareTiming.erasePollPause);
    }
    return 0;
}

int CDeviceBase::SetBlockNumber(uint16_t block) {
    const uint8_t number[2] = {static_cast<uint8_t>(block & 0xFF), static_cast<uint8_t>(block >> 8)};
    for (uint32_t attempt = 0; attempt < kBlockNumberAttempts && !Stopping(*this); ++attempt) {
        if (LinkWrite(loader::kRegBlockNumber, number, sizeof number,
                      static_cast<uint32_t>(kBlockNumberSettle.count())))
            return 1;
        Log(LogLevel::Verbose, "firmware", "block number %u not taken (try %u of %u)", unsigned(block), attempt + 1,
            kBlockNumberAttempts);
        Pause(firmwareTiming.retryPause);
    }
    return 0;
}

int CDeviceBase::WriteBlock(uint8_t reg, const uint8_t* block32, uint32_t delayAfterMs) {
    for (uint32_t attempt = 0; attempt < kBlockWriteAttempts && !Stopping(*this); ++attempt) {
        if (LinkWrite(reg, block32, loader::kBlockLength, 0)) {
            if (delayAfterMs) PreciseDelay(delayAfterMs);
            return 1;
        }
        Log(LogLevel::Verbose, "firmware", "block not taken (try %u of %u)", attempt + 1, kBlockWriteAttempts);
        Pause(firmwareTiming.retryPause);
    }
    return 0;
}
