// The boot-loader write's budgets, all in one place: how often each step is
// tried, the settle delay of its write (the HID adapter waits that long
// before it fetches the result) and the pause after each failed try or
// after each command. The counts and settle delays are what the loaders
// take and stay fixed; the pauses are the defaults of FirmwareTiming, which
// tests shorten.
#pragma once

#include <chrono>
#include <cstdint>

namespace firmware_budget {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// Entering the loader restarts the controller: each enter command is
// followed by a pause for the restart and an identity read, which shows
// the boot-loader mark once it runs.
constexpr uint32_t kEnterAttempts = 25;
constexpr milliseconds kEnterSettle = 5ms;
constexpr milliseconds kEnterPause = 200ms;
// Leaving restarts the application, the same way.
constexpr uint32_t kLeaveAttempts = 12;
constexpr milliseconds kLeaveSettle = 20ms;
constexpr milliseconds kLeavePause = 500ms;

// Reads of the loader's timing and information registers, back to back.
constexpr uint32_t kInfoReadAttempts = 4;

// The erase key, then the erase: a paged loader's may take up to about
// 10 s (100 status polls 100 ms apart); the same budget applies to probing
// a simple loader after its long erase (announced erase wait 255). A
// shorter announced wait counts in units of 10 ms.
constexpr uint32_t kEraseKeyAttempts = 5;
constexpr milliseconds kEraseKeySettle = 5ms;
constexpr uint32_t kErasePolls = 100;
constexpr milliseconds kErasePollPause = 100ms;
constexpr milliseconds kEraseWaitUnit = 10ms;

// Simple scheme: a block number, then its block.
constexpr uint32_t kBlockNumberAttempts = 10;
constexpr milliseconds kBlockNumberSettle = 2ms;
constexpr uint32_t kBlockWriteAttempts = 5;
constexpr milliseconds kBlockWriteSettle = 0ms;
// After a refused erase key, block number or block (paged records too).
constexpr milliseconds kRetryPause = 50ms;

// Paged scheme: the header until its echo matches, and the page status,
// each back to back.
constexpr uint32_t kHeaderAttempts = 10;
constexpr uint32_t kStatusReadAttempts = 10;
// How often the blocks a page still misses are sent again. A loader that
// keeps losing blocks after that many rounds will not complete the page.
constexpr uint32_t kPageResendRounds = 10;
// How long one page may keep reporting busy, counted from its first busy
// status. Programming a page of at most 960 bytes takes a loader tens of
// milliseconds; one busy for seconds has hung.
constexpr milliseconds kPageBusyLimit = 3000ms;

// Reads of the identifier once the new application answers (kRetryPause
// apart): it has just answered its identity, so a few tries tell a silent
// one from a slow one. The same budget confirms the controller during the
// transfer, after a block or a page that met silence.
constexpr uint32_t kUidAfterLeaveAttempts = 3;

// Lets the controller settle after the sequence before the listeners act.
constexpr milliseconds kEndPause = 100ms;

}  // namespace firmware_budget

// The write's pauses; the defaults are the budgets above.
struct FirmwareTiming {
    std::chrono::milliseconds enterPause{firmware_budget::kEnterPause};
    std::chrono::milliseconds leavePause{firmware_budget::kLeavePause};
    std::chrono::milliseconds retryPause{firmware_budget::kRetryPause};
    std::chrono::milliseconds erasePollPause{firmware_budget::kErasePollPause};
    std::chrono::milliseconds eraseWaitUnit{firmware_budget::kEraseWaitUnit};
    std::chrono::milliseconds pageBusyLimit{firmware_budget::kPageBusyLimit};
    std::chrono::milliseconds endPause{firmware_budget::kEndPause};
};
