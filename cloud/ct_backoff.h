// The pause before the cloud client's next connection attempt.
//
// The client reconnects by itself whenever a connection ends or cannot be
// made. Against a service that refuses or drops it at once, reconnecting
// at once every time means about a hundred logins a second, and a refused
// login retried that often locks the account on a real service. So: the
// first reconnection at once, then pauses that double from the first step
// to the longest, each with some jitter so that many clients dropped
// together do not come back together. A connection that stayed logged in
// for a while ends the series; a refused login waits at least the longest
// step.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>

struct CTReconnectPolicy {
    // The pause after the second failure in a row; each further one doubles
    // it. A blip of the network costs this little.
    std::chrono::milliseconds firstStep{50};
    // The longest pause: the service is asked about once in this long.
    std::chrono::milliseconds longestStep{5000};
    // A connection logged in for this long was a working session: its end
    // starts a new series (reconnection at once). One that ends sooner
    // counts as a failure even when its login was accepted, or a service
    // that closes every connection after the login answer would be asked
    // at once each time.
    std::chrono::milliseconds stableSession{5000};
    // Each pause is spread over +-this share of itself (the refused login's
    // only upwards).
    int jitterPercent = 25;
};

// How the login of a connection that ended went.
enum class CTLoginOutcome { None, Accepted, Refused };

class CTReconnectBackoff {
public:
    explicit CTReconnectBackoff(const CTReconnectPolicy& policy = {});

    void SetPolicy(const CTReconnectPolicy& policy) { policy_ = policy; }
    const CTReconnectPolicy& Policy() const { return policy_; }
    // New settings: the next attempt at once.
    void Reset();
    // No connection could be made (lookup, refusal, time-out).
    void AttemptFailed();
    void ConnectionEnded(CTLoginOutcome login, std::chrono::milliseconds loggedInFor);
    // The pause before the next attempt (0: at once).
    std::chrono::milliseconds NextPause();
    // Attempts that failed in a row (a working session counts as the first
    // of a new series).
    uint32_t Failures() const { return failures_; }

private:
    std::chrono::milliseconds Jitter(std::chrono::milliseconds pause, bool upwardsOnly);

    CTReconnectPolicy policy_;
    uint32_t failures_ = 0;
    bool refused_ = false;
    std::minstd_rand random_;
};
