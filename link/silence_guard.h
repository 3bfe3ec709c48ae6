// For a write that must send nothing to a controller that took the place
// of the one it writes into. A controller swapped for another goes silent
// for a moment; the retries of the step under way would then carry it to
// whichever controller answers first. So once a transaction of the write
// got no answer, the next attempt of a step begins with the identity and
// the identifier, and the step goes out only when the controller written
// into answers: another one is sent nothing but what identifies it.
//
// Used with the bus lock held (inside a block, a page or a resource
// write), on the writing thread.
#pragma once

#include "link/device_identity.h"
#include "support/cm_retry.h"

class CDeviceBase;

class SilenceGuard {
public:
    SilenceGuard(CDeviceBase& device, const DeviceIdentity& bound) : device_(device), bound_(bound) {}
    SilenceGuard(const SilenceGuard&) = delete;
    SilenceGuard& operator=(const SilenceGuard&) = delete;

    // Before an attempt: true when it may be sent. False when, after
    // silence, no controller answers its identity (the attempt counts as
    // failed) or another one answers (Replaced() then holds).
    bool MaySend();
    // After an attempt: whether it was answered.
    void Sent(bool answered);
    // Another controller answered: the write stops.
    bool Replaced() const { return replaced_; }
    // An attempt went unanswered since the last Reset: the controller may
    // have restarted meanwhile (a type-3 window it had open is gone).
    bool MetSilence() const { return metSilence_; }
    void Reset() { metSilence_ = false; }

private:
    CDeviceBase& device_;
    const DeviceIdentity& bound_;
    bool suspect_ = false;
    bool metSilence_ = false;
    bool replaced_ = false;
};

// One attempt of a step under `guard` (none: unguarded): held back while
// the guard says so, else `send` (true when answered).
template <typename Send>
RetryStep GuardedAttempt(SilenceGuard* guard, Send&& send) {
    if (guard && !guard->MaySend()) return guard->Replaced() ? RetryStep::GiveUp : RetryStep::Again;
    const bool answered = send();
    if (guard) guard->Sent(answered);
    return answered ? RetryStep::Done : RetryStep::Again;
}
