// How fast passwords may be guessed. Every refused login makes the next
// attempts wait longer, both from the same address and for the same
// account: the attempts of one address are checked one after another, each
// after the delay its address's refusals have earned, so opening more
// connections at once gains nothing; an account's refusals delay every
// attempt for it, from anywhere. A sound client logs in once a connection
// and never waits. Shared by every session; the clock is the caller's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace srv {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        // The delay after one refusal, doubled with each further one up to
        // `longest`. Zero: no delay at all (tests of other things).
        std::chrono::milliseconds first{200};
        std::chrono::milliseconds longest{10000};
        // An attempt that would have to wait longer than this is refused
        // without its password being looked at (nothing is learnt from
        // that), so that no queue of attempts grows without end.
        std::chrono::milliseconds longestWait{30000};
        // Refusals are forgotten this long after the last one.
        std::chrono::seconds memory{600};
        // At most this many addresses and accounts are remembered each: a
        // guesser that names ever new ones pushes out the oldest.
        size_t entries = 4096;
    };

    LoginThrottle() = default;
    explicit LoginThrottle(const Settings& settings) : settings_(settings) {}

    // When the password of this attempt may be checked (`now` or later);
    // none when that is more than longestWait away: refuse it unchecked.
    std::optional<Clock::time_point> Admit(uint32_t address, const std::u16string& account, Clock::time_point now);
    // The outcome of a checked attempt.
    void Refused(uint32_t address, const std::u16string& account, Clock::time_point now);
    void Accepted(const std::u16string& account);

    // The delay that `refusals` refusals earn.
    std::chrono::milliseconds DelayAfter(uint32_t refusals) const;

private:
    struct Record {
        uint32_t refusals = 0;
        Clock::time_point last;      // the last refusal
        Clock::time_point nextFree;  // an address's next attempt is checked no sooner
    };
    template <typename Key>
    Record* Find(std::map<Key, Record>& records, const Key& key, Clock::time_point now);
    template <typename Key>
    Record& Get(std::map<Key, Record>& records, const Key& key, Clock::time_point now);

    Settings settings_;
    std::mutex lock_;
    std::map<uint32_t, Record> addresses_;
    std::map<std::u16string, Record> accounts_;
};

}  // namespace srv
