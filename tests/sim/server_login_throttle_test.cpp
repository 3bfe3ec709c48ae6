// The delays refused logins earn, on a clock of the test's own.
#include "sim/server/login_throttle.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using srv::LoginThrottle;
using Clock = LoginThrottle::Clock;

constexpr uint32_t kGuesser = 1, kOther = 2, kThird = 3;

LoginThrottle::Settings Small() {
    LoginThrottle::Settings s;
    s.first = 100ms;
    s.longest = 1000ms;
    s.longestWait = 3000ms;
    s.memory = 60s;
    s.entries = 3;
    return s;
}

// Milliseconds from `now` until the attempt is checked; -1 refused unchecked.
long long Wait(LoginThrottle& t, uint32_t address, const std::u16string& account, Clock::time_point now) {
    const auto at = t.Admit(address, account, now);
    return at ? std::chrono::duration_cast<std::chrono::milliseconds>(*at - now).count() : -1;
}

TEST(LoginThrottle, DelaysDoubleUpToTheLongest) {
    const LoginThrottle t(Small());
    const std::pair<uint32_t, long long> cases[] = {{0, 0}, {1, 100}, {2, 200}, {3, 400}, {4, 800}, {5, 1000},
                                                     {40, 1000}, {4000000000u, 1000}};
    for (const auto& [refusals, ms] : cases) EXPECT_EQ(t.DelayAfter(refusals).count(), ms) << refusals;
    LoginThrottle::Settings none = Small();
    none.first = 0ms;
    EXPECT_EQ(LoginThrottle(none).DelayAfter(9).count(), 0);
}

TEST(LoginThrottle, GuessesFromOneAddressWaitOneAfterAnother) {
    LoginThrottle t(Small());
    const Clock::time_point now{};
    EXPECT_EQ(Wait(t, kGuesser, u"admin", now), 0);
    t.Refused(kGuesser, u"admin", now);
    // Attempts at once on three connections: each after the one before.
    EXPECT_EQ(Wait(t, kGuesser, u"x", now), 100);
    EXPECT_EQ(Wait(t, kGuesser, u"y", now), 200);
    EXPECT_EQ(Wait(t, kGuesser, u"z", now), 300);
    // Another address is not held up, unless it names the same account.
    EXPECT_EQ(Wait(t, kOther, u"guest", now), 0);
    EXPECT_EQ(Wait(t, kOther, u"admin", now), 100);
    // A queue longer than the longest wait is refused unchecked, and
    // reserves nothing.
    for (int i = 0; i < 3; ++i) t.Refused(kGuesser, u"admin", now);
    EXPECT_EQ(Wait(t, kGuesser, u"x", now), 300 + 800);
    EXPECT_EQ(Wait(t, kGuesser, u"x", now), 1100 + 800);
    EXPECT_EQ(Wait(t, kGuesser, u"x", now), 1900 + 800);
    EXPECT_EQ(Wait(t, kGuesser, u"x", now), -1);
    EXPECT_EQ(Wait(t, kGuesser, u"x", now + 1s), 2700 + 800 - 1000);
}

TEST(LoginThrottle, TheRightPasswordClearsItsAccountNotTheAddress) {
    LoginThrottle t(Small());
    const Clock::time_point now{};
    t.Refused(kGuesser, u"guest", now);
    t.Refused(kGuesser, u"guest", now);
    t.Accepted(u"guest");
    EXPECT_EQ(Wait(t, kOther, u"guest", now), 0);
    EXPECT_EQ(Wait(t, kGuesser, u"admin", now + 5s), 200);
}

TEST(LoginThrottle, RefusalsAreForgottenAndTheTablesBounded) {
    LoginThrottle t(Small());
    const Clock::time_point now{};
    t.Refused(kGuesser, u"admin", now);
    EXPECT_EQ(Wait(t, kGuesser, u"admin", now + 59s), 100);
    EXPECT_EQ(Wait(t, kThird, u"admin", now + 61s), 0) << "forgotten after a minute";
    // Three entries at most: a fourth address pushes out the oldest.
    LoginThrottle u(Small());
    for (uint32_t a = 10; a < 14; ++a) {
        const std::u16string account(1, static_cast<char16_t>(u'a' + a));
        u.Refused(a, account, now + std::chrono::seconds(a));
    }
    EXPECT_EQ(Wait(u, 10, u"other", now + 20s), 0);
    EXPECT_EQ(Wait(u, 13, u"other", now + 20s), 100);
}

}  // namespace
