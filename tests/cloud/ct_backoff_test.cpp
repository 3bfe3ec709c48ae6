// The pauses between the cloud client's connection attempts, by the story
// of the attempts before them.
#include "cloud/ct_backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// What happened to one attempt.
enum class Step { ConnectFailed, LoginRefused, LoginAccepted, LoginAcceptedAndKept, NoLoginAnswer, Start };

CTReconnectPolicy Exact() {
    CTReconnectPolicy p;
    p.firstStep = 50ms;
    p.longestStep = 400ms;
    p.stableSession = 1000ms;
    // Without jitter each pause is an exact number the tables can state: 0 for the first
    // reconnection, then 50, 100, 200 and 400 ms.
    p.jitterPercent = 0;
    return p;
}

// The durations are chosen around stableSession (1000 ms): 10 ms is far below it, and 1000 ms sits
// exactly on it and must count as lasting. The 3000 ms without a login answer are longer still,
// yet the table expects a failure, so length alone does not make a working session.
void Apply(CTReconnectBackoff& b, Step step) {
    switch (step) {
        case Step::ConnectFailed: b.AttemptFailed(); break;
        case Step::LoginRefused: b.ConnectionEnded(CTLoginOutcome::Refused, 0ms); break;
        case Step::LoginAccepted: b.ConnectionEnded(CTLoginOutcome::Accepted, 10ms); break;
        case Step::LoginAcceptedAndKept: b.ConnectionEnded(CTLoginOutcome::Accepted, 1000ms); break;
        case Step::NoLoginAnswer: b.ConnectionEnded(CTLoginOutcome::None, 3000ms); break;
        case Step::Start: b.Reset(); break;
    }
}

TEST(ReconnectBackoff, PausesByWhatHappenedBefore) {
    using S = Step;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<int64_t> pausesMs;  // the pause after each step
    };
    // In the refusal row the last pause is 200, the fourth value of 0, 50, 100, 200. The two
    // refusals and the failed attempt therefore count in the series, although their own pauses are
    // held at 400 until a login is accepted.
    const Case cases[] = {
        {"first reconnection at once, then doubling to the longest step",
         {S::ConnectFailed, S::ConnectFailed, S::ConnectFailed, S::ConnectFailed, S::ConnectFailed, S::ConnectFailed},
         {0, 50, 100, 200, 400, 400}},
        {"a login accepted and dropped at once is no working session",
         {S::LoginAccepted, S::LoginAccepted, S::LoginAccepted, S::LoginAccepted},
         {0, 50, 100, 200}},
        {"a session that lasted starts a new series",
         {S::ConnectFailed, S::ConnectFailed, S::ConnectFailed, S::LoginAcceptedAndKept, S::ConnectFailed},
         {0, 50, 100, 0, 50}},
        {"a refused login waits the longest step, at once included",
         {S::LoginRefused, S::LoginRefused, S::ConnectFailed, S::LoginAccepted},
         {400, 400, 400, 200}},
        {"a connection that never heard its login answer is a failure",
         {S::NoLoginAnswer, S::NoLoginAnswer, S::NoLoginAnswer}, {0, 50, 100}},
        {"new settings are tried at once",
         {S::ConnectFailed, S::ConnectFailed, S::LoginRefused, S::Start, S::ConnectFailed, S::ConnectFailed},
         {0, 50, 400, 0, 0, 50}},
    };
    for (const Case& c : cases) {
        // A new object for each case, so no history leaks from one row into the next.
        CTReconnectBackoff b(Exact());
        EXPECT_EQ(b.NextPause(), 0ms) << c.name << ": the first attempt";
        std::vector<int64_t> pauses;
        for (Step s : c.steps) {
            Apply(b, s);
            pauses.push_back(b.NextPause().count());
        }
        EXPECT_EQ(pauses, c.pausesMs) << c.name;
    }
}

TEST(ReconnectBackoff, JitterSpreadsEachPauseAndNeverShortensARefusal) {
    CTReconnectPolicy p = Exact();
    p.jitterPercent = 25;
    CTReconnectBackoff failing(p), refused(p);
    // The fifth failure is the first to reach the limit: 0, 50, 100, 200, 400.
    for (int i = 0; i < 5; ++i) failing.AttemptFailed();  // the longest step: 400 ms
    refused.ConnectionEnded(CTLoginOutcome::Refused, 0ms);
    int64_t lowest = 1 << 30, highest = 0;
    for (int i = 0; i < 500; ++i) {
        // 25 percent of 400 is 100, so an ordinary pause may fall anywhere from 300 to 500 ms.
        // After a refusal the spread goes upwards only, from 400 to 500.
        const int64_t f = failing.NextPause().count();
        lowest = std::min(lowest, f);
        highest = std::max(highest, f);
        const int64_t r = refused.NextPause().count();
        EXPECT_GE(r, 400);
        EXPECT_LE(r, 500);
    }
    EXPECT_GE(lowest, 300);
    EXPECT_LE(highest, 500);
    EXPECT_LT(lowest, highest) << "no spread at all";
}

TEST(ReconnectBackoff, ManyFailuresStayAtTheLongestStep) {
    CTReconnectBackoff b(Exact());
    // Doubling once per failure would overflow any integer after a few dozen rounds, so the growth
    // has to stop at the longest step however high the count gets.
    for (int i = 0; i < 100000; ++i) b.AttemptFailed();
    EXPECT_EQ(b.NextPause(), 400ms);
}

}  // namespace
