/*
 * An unanswered attempt reported to Sent() sets suspect_, which makes the next MaySend() compare
 * identities before the step goes out.
 */
#include "link/silence_guard.h"

#include "link/device_base.h"
#include "support/log.h"

bool SilenceGuard::MaySend() {
    if (replaced_) return false;
    if (!suspect_) return true;
    // suspect_ stays set on this return, so the next attempt asks again.
    if (!device_.ConfirmIdentityHeld()) return false;
    suspect_ = false;
    const DeviceIdentity now = device_.Identity();
    if (now.SameController(bound_)) return true;
    Log(LogLevel::Info, "link", "controller %s answers in place of %s: nothing more is sent", now.UidHex().c_str(),
        bound_.UidHex().c_str());
    replaced_ = true;
    return false;
}

void SilenceGuard::Sent(bool answered) {
    if (answered) return;
    suspect_ = true;
    // Outlasts the identity check that clears suspect_; only Reset() clears it.
    metSilence_ = true;
}
