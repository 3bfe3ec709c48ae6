#include "sim/server/login_throttle.h"

#include <algorithm>

namespace srv {

std::chrono::milliseconds LoginThrottle::DelayAfter(uint32_t refusals) const {
    if (refusals == 0 || settings_.first.count() == 0) return std::chrono::milliseconds(0);
    // Doubled per refusal; past 2^20 times the first it is the longest anyway.
    const auto doubled = settings_.first * (int64_t{1} << std::min<uint32_t>(refusals - 1, 20));
    return std::min(doubled, settings_.longest);
}

template <typename Key>
LoginThrottle::Record* LoginThrottle::Find(std::map<Key, Record>& records, const Key& key, Clock::time_point now) {
    const auto it = records.find(key);
    if (it == records.end()) return nullptr;
    if (now - it->second.last > settings_.memory) {
        records.erase(it);
        return nullptr;
    }
    return &it->second;
}

template <typename Key>
LoginThrottle::Record& LoginThrottle::Get(std::map<Key, Record>& records, const Key& key, Clock::time_point now) {
    if (Record* r = Find(records, key, now)) return *r;
    if (records.size() >= settings_.entries) {
        std::erase_if(records, [&](const auto& entry) { return now - entry.second.last > settings_.memory; });
        if (records.size() >= settings_.entries) {
            const auto oldest = std::min_element(records.begin(), records.end(), [](const auto& a, const auto& b) {
                return a.second.last < b.second.last;
            });
            records.erase(oldest);
        }
    }
    return records[key];
}

std::optional<LoginThrottle::Clock::time_point> LoginThrottle::Admit(uint32_t address, const std::u16string& account,
                                                                     Clock::time_point now) {
    std::lock_guard hold(lock_);
    Record* from = Find(addresses_, address, now);
    const Record* of = Find(accounts_, account, now);
    Clock::time_point at = now;
    // After the attempts from the same address before it, each its delay apart.
    if (from) at = std::max(now, from->nextFree) + DelayAfter(from->refusals);
    if (of) at = std::max(at, now + DelayAfter(of->refusals));
    if (at - now > settings_.longestWait) return std::nullopt;
    if (from) from->nextFree = at;
    return at;
}

void LoginThrottle::Refused(uint32_t address, const std::u16string& account, Clock::time_point now) {
    std::lock_guard hold(lock_);
    for (Record* r : {&Get(addresses_, address, now), &Get(accounts_, account, now)}) {
        ++r->refusals;
        r->last = now;
    }
}

void LoginThrottle::Accepted(const std::u16string& account) {
    // The right password: its account's refusals were typing errors. Those
    // of the address stay, or a guesser with a login of its own (the
    // public guest account) could clear its own record with it.
    std::lock_guard hold(lock_);
    accounts_.erase(account);
}

}  // namespace srv
