// The turbine worker's budgets, all in one place: its rhythm, and for the
// resource write how often each step is tried, the settle delay of its
// writes (the HID adapter waits that long before it fetches the result)
// and the pauses. The counts and settle delays are what the devices take
// and stay fixed; the pauses are the defaults of TurbineTiming, which
// tests shorten.
#pragma once

#include <chrono>
#include <cstdint>

namespace turbine_budget {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// Between two status reads while the worker holds its token.
constexpr milliseconds kCycle = 50ms;
// The parameter block misses its signature while the device is still
// starting; a few rounds back to back give it time to have one.
constexpr uint32_t kParamReadRounds = 10;

// A device that changed mode: up to 4 leave requests, each followed by a
// pause for the restart, and none once the request is older than the
// application bound.
constexpr uint32_t kLeaveAttempts = 4;
constexpr milliseconds kLeavePause = 1500ms;
constexpr milliseconds kApplicationBound = 15000ms;
// The identifier read that makes sure it is the controller written into.
constexpr uint32_t kUidAttempts = 3;
constexpr milliseconds kUidRetry = 50ms;

// With the bus held, before the loader state is read: lets a device that
// has just restarted its application get ready.
constexpr milliseconds kStartDelay = 1000ms;
// The loader state: up to 4 reads.
constexpr uint32_t kLoaderStateAttempts = 4;
constexpr milliseconds kStateRetry = 500ms;
// Per block: its offset, the block, the busy polls after the block time
// (past them the read-back decides whether the block was stored), and the
// read-back.
constexpr uint32_t kOffsetAttempts = 10;
constexpr milliseconds kOffsetRetry = 50ms;
constexpr uint32_t kBlockWriteAttempts = 9;
constexpr uint32_t kBusyPolls = 100;
constexpr uint32_t kReadBackAttempts = 11;
constexpr milliseconds kTransferRetry = 10ms;  // after a failed block write, busy poll or read-back
// Every write to the resource loader (offset, block, finish).
constexpr milliseconds kLoaderSettle = 3ms;

// After a successful write, before the next cycle; and the plain sleep of
// Stop, so that a worker between two waits sees the run flag cleared and
// leaves by itself.
constexpr milliseconds kAfterSuccess = 20ms;
constexpr milliseconds kStopGrace = 100ms;

}  // namespace turbine_budget

// The worker's pauses; the defaults are the budgets above.
struct TurbineTiming {
    std::chrono::milliseconds cycle{turbine_budget::kCycle};
    std::chrono::milliseconds startDelay{turbine_budget::kStartDelay};
    std::chrono::milliseconds leavePause{turbine_budget::kLeavePause};
    std::chrono::milliseconds uidRetry{turbine_budget::kUidRetry};
    std::chrono::milliseconds stateRetry{turbine_budget::kStateRetry};
    std::chrono::milliseconds offsetRetry{turbine_budget::kOffsetRetry};
    std::chrono::milliseconds transferRetry{turbine_budget::kTransferRetry};
    std::chrono::milliseconds afterSuccess{turbine_budget::kAfterSuccess};
    std::chrono::milliseconds applicationBound{turbine_budget::kApplicationBound};
    std::chrono::milliseconds stopGrace{turbine_budget::kStopGrace};
};
