/*
 * Turns reported connection results into the wait before the next attempt. The reporting calls
 * keep a failure count and a refusal flag, which NextPause reads without changing, though each
 * call may draw new jitter. Nothing locks here; CTClient calls it under its send lock.
 */
#include "cloud/ct_backoff.h"

#include <algorithm>

namespace {

// Doubling stops here: 2^20 first steps are far beyond any longest step.
constexpr uint32_t kMaxDoublings = 20;

uint32_t Seed() {
    // Clients started together still spread out: the seed differs by the
    // clock and by the object's address.
    static std::random_device device;
    return device() ^ static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace

CTReconnectBackoff::CTReconnectBackoff(const CTReconnectPolicy& policy)
    : policy_(policy), random_(Seed() ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this))) {}

void CTReconnectBackoff::Reset() {
    failures_ = 0;
    refused_ = false;
}

// Keeps refused_, so a failed connect after a refused login still waits the longest step.
void CTReconnectBackoff::AttemptFailed() { ++failures_; }

void CTReconnectBackoff::ConnectionEnded(CTLoginOutcome login, std::chrono::milliseconds loggedInFor) {
    if (login == CTLoginOutcome::Accepted && loggedInFor >= policy_.stableSession) {
        // One, not zero: the next failure then already pauses for firstStep.
        failures_ = 1;
        refused_ = false;
        return;
    }
    ++failures_;
    refused_ = login == CTLoginOutcome::Refused;
}

std::chrono::milliseconds CTReconnectBackoff::NextPause() {
    if (refused_) return Jitter(policy_.longestStep, true);
    if (failures_ <= 1) return std::chrono::milliseconds(0);
    // At least 2 failures here, so the subtraction cannot wrap. By default, 5 failures give 50 * 8
    // = 400 ms.
    const uint32_t doublings = std::min(failures_ - 2, kMaxDoublings);
    const auto step = std::min(policy_.firstStep * (int64_t(1) << doublings), policy_.longestStep);
    return Jitter(step, false);
}

std::chrono::milliseconds CTReconnectBackoff::Jitter(std::chrono::milliseconds pause, bool upwardsOnly) {
    // Applied after the cap: 5000 ms at 25 percent may reach 6250.
    const int64_t spread = pause.count() * std::clamp(policy_.jitterPercent, 0, 100) / 100;
    if (spread == 0) return pause;
    const int64_t low = upwardsOnly ? 0 : -spread;
    std::uniform_int_distribution<int64_t> offset(low, spread);
    return pause + std::chrono::milliseconds(offset(random_));
}
