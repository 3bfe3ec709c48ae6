// The type-3 resource write's budgets, all in one place: how often each step
// is tried, the settle delay of its write (the HID adapter waits that long
// before it fetches the result) and the pauses. The counts and settle
// delays are what the devices take and stay fixed; the pauses are the
// defaults of ResourceTiming, which tests shorten.
#pragma once

#include <chrono>
#include <cstdint>

namespace resource_budget {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// After the firmware write the device restarts its application; it gets
// time to settle before the first window is asked for.
constexpr milliseconds kStartDelay = 3000ms;

// A device still in its boot loader: up to 4 leave requests, each followed
// by a pause for the restart, and none once the request is older than the
// application bound.
constexpr uint32_t kLeaveAttempts = 4;
constexpr milliseconds kLeavePause = 1500ms;
constexpr milliseconds kApplicationBound = 15000ms;
// The identifier read that makes sure it is the controller written into.
constexpr uint32_t kUidAttempts = 3;
constexpr milliseconds kUidRetry = 50ms;

// A step inside a window that met silence (the device restarted, or
// another one answered) is repeated after the controller was confirmed and
// the window opened again where the step began; a device that keeps going
// silent after this many openings is given up.
constexpr uint32_t kReopenAttempts = 3;

// The window information: up to 4 reads.
constexpr uint32_t kWindowInfoAttempts = 4;
constexpr milliseconds kWindowInfoRetry = 500ms;

// The device drops transactions while it works on its flash; these budgets
// carry a write across such a stretch. The set-address write: 100 attempts
// with a short pause ride out a link that drops for a few hundred
// milliseconds, as the firmware write does.
constexpr uint32_t kSetAddressAttempts = 100;
constexpr milliseconds kAddressRetry = 5ms;
constexpr milliseconds kSetAddressSettle = 0ms;
// The window command and the block write.
constexpr uint32_t kTransferAttempts = 199;
constexpr milliseconds kTransferRetry = 10ms;
constexpr milliseconds kOpenWindowSettle = 3ms;
constexpr milliseconds kBlockSettle = 0ms;
// Busy reads, back to back: the device's busy time is the only pause
// between blocks. A window command erases the window first, which takes a
// few hundred ms on the devices' flash; a device busy for longer than the
// ready time-out has hung.
constexpr uint32_t kBusyReadAttempts = 100;
constexpr milliseconds kReadyTimeout = 10000ms;

// The closing command restarts the device; its identity is read again
// after the restart.
constexpr milliseconds kCloseSettle = 20ms;
constexpr milliseconds kAfterClose = 1500ms;

// The worker's rhythm: between two cycles while work is pending; the
// longest idle sleep when nothing was handed over (the worker still looks
// at its flags now and then); after a successful write; and the plain
// sleep of Stop, so that a worker between two waits sees the run flag
// cleared and leaves by itself.
constexpr milliseconds kCycle = 1ms;
constexpr milliseconds kIdleWake = 1000ms;
constexpr milliseconds kAfterSuccess = 20ms;
constexpr milliseconds kStopGrace = 100ms;

}  // namespace resource_budget

// The write's pauses; the defaults are the budgets above.
struct ResourceTiming {
    std::chrono::milliseconds startDelay{resource_budget::kStartDelay};
    std::chrono::milliseconds leavePause{resource_budget::kLeavePause};
    std::chrono::milliseconds uidRetry{resource_budget::kUidRetry};
    std::chrono::milliseconds windowInfoRetry{resource_budget::kWindowInfoRetry};
    std::chrono::milliseconds transferRetry{resource_budget::kTransferRetry};
    std::chrono::milliseconds afterClose{resource_budget::kAfterClose};
    std::chrono::milliseconds readyTimeout{resource_budget::kReadyTimeout};
    std::chrono::milliseconds cycle{resource_budget::kCycle};
    std::chrono::milliseconds idleWake{resource_budget::kIdleWake};
    std::chrono::milliseconds afterSuccess{resource_budget::kAfterSuccess};
    std::chrono::milliseconds addressRetry{resource_budget::kAddressRetry};
    std::chrono::milliseconds applicationBound{resource_budget::kApplicationBound};
    std::chrono::milliseconds stopGrace{resource_budget::kStopGrace};
};
