// The one retry loop of the device sequences (the boot-loader write, the
// resource writers, the identifier checks): a step is tried up to a fixed
// number of times with a fixed pause after each failed try, and gives up
// at once when its thread is asked to stop.
//
// The devices' protocols count a step's budget as "n attempts, a pause
// after each failed one": the pause also follows the last failed attempt,
// so a step that fails takes its whole budget of time, as the loaders
// expect before the next step.
#pragma once

#include <chrono>
#include <cstdint>
#include <type_traits>

#include "support/cm_thread.h"
#include "support/precise_delay.h"

// What one attempt of an operation that can also give up reports.
enum class RetryStep : uint8_t {
    Done,    // it succeeded: no more attempts
    Again,   // it failed: pause, then the next attempt
    GiveUp,  // it failed for good (the device answered "no", a deadline passed): no more attempts
};

// No pause between attempts: the next one follows at once.
inline constexpr std::chrono::milliseconds kBackToBack{0};

struct RetryResult {
    bool ok = false;
    uint32_t attempts = 0;  // the attempts made, the successful one included
    explicit operator bool() const { return ok; }
};

// Stops only at the calling thread's stop request.
struct RetryNoStop {
    bool operator()() const { return false; }
};

inline RetryStep AsRetryStep(RetryStep step) { return step; }
inline RetryStep AsRetryStep(bool done) { return done ? RetryStep::Done : RetryStep::Again; }

// Runs `operation` until it succeeds, at most `attempts` times, waiting
// `pause` after each failed attempt (kBackToBack: not at all). `operation`
// returns bool (true: done) or RetryStep, and may take the number of its
// attempt (1 for the first), for the log. No attempt begins once the
// calling thread is asked to stop (its stop request also ends a pause at
// once) or `stopping()` says so; the result is then a failure.
template <typename Operation, typename Stopping = RetryNoStop>
RetryResult Retry(uint32_t attempts, std::chrono::milliseconds pause, Operation&& operation,
                  Stopping&& stopping = {}) {
    RetryResult result;
    for (uint32_t attempt = 0; attempt < attempts; ++attempt) {
        if (CMStopRequested() || stopping()) return result;
        ++result.attempts;
        RetryStep step;
        if constexpr (std::is_invocable_v<Operation&, uint32_t>) {
            step = AsRetryStep(operation(result.attempts));
        } else {
            step = AsRetryStep(operation());
        }
        if (step == RetryStep::Done) {
            result.ok = true;
            return result;
        }
        if (step == RetryStep::GiveUp) return result;
        if (pause > kBackToBack) PreciseDelay(pause);
    }
    return result;
}
