#include "support/cm_retry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How many attempts run, and what the result says, for an operation that
// succeeds (or gives up) on a given attempt.
TEST(Retry, AttemptsUntilDoneOrGivenUp) {
    struct Row {
        const char* name;
        uint32_t attempts;
        uint32_t doneAt;    // 1-based attempt that succeeds; 0: none
        uint32_t giveUpAt;  // 1-based attempt that gives up; 0: none
        bool ok;
        uint32_t made;
    };
    const Row rows[] = {
        {"first attempt", 5, 1, 0, true, 1},
        {"last attempt", 5, 5, 0, true, 5},
        {"never", 5, 0, 0, false, 5},
        {"given up on the second", 5, 0, 2, false, 2},
        {"no attempts at all", 0, 1, 0, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uint32_t calls = 0;
        const RetryResult result = Retry(row.attempts, kBackToBack, [&] {
            ++calls;
            if (calls == row.doneAt) return RetryStep::Done;
            if (calls == row.giveUpAt) return RetryStep::GiveUp;
            return RetryStep::Again;
        });
        EXPECT_EQ(result.ok, row.ok);
        EXPECT_EQ(result.attempts, row.made);
        EXPECT_EQ(calls, row.made);
    }
    // A bool operation: true is done.
    uint32_t calls = 0;
    EXPECT_TRUE(Retry(4, kBackToBack, [&] { return ++calls == 3; }));
    EXPECT_EQ(calls, 3u);
    // One that takes the number of its attempt, counted from 1.
    std::vector<uint32_t> numbers;
    EXPECT_FALSE(Retry(3, kBackToBack, [&](uint32_t attempt) {
        numbers.push_back(attempt);
        return false;
    }));
    EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 3}));
}

// The pause follows every failed attempt, the last included, and none
// follows a success.
TEST(Retry, PauseAfterEachFailedAttempt) {
    std::vector<Clock::time_point> at;
    const auto begin = Clock::now();
    EXPECT_FALSE(Retry(3, 20ms, [&] {
        at.push_back(Clock::now());
        return false;
    }));
    const auto end = Clock::now();
    ASSERT_EQ(at.size(), 3u);
    EXPECT_GE(at[1] - at[0], 20ms);
    EXPECT_GE(at[2] - at[1], 20ms);
    EXPECT_GE(end - at[2], 20ms);
    EXPECT_GE(end - begin, 60ms);
}

TEST(Retry, StopRequestOrStopTestEndsIt) {
    // The caller's own stop test: no attempt begins.
    uint32_t calls = 0;
    EXPECT_FALSE(Retry(5, kBackToBack, [&] { return ++calls > 10; }, [] { return true; }));
    EXPECT_EQ(calls, 0u);

    // Stopped while it pauses: the pause ends at once, and no attempt follows.
    std::atomic<uint32_t> attempts{0};
    RetryResult result;
    CMThread worker;
    worker.Start([&] {
        result = Retry(5, std::chrono::minutes(1), [&] {
            ++attempts;
            return false;
        });
    });
    while (attempts == 0) std::this_thread::sleep_for(1ms);
    const auto stopAt = Clock::now();
    worker.Stop();
    EXPECT_LT(Clock::now() - stopAt, 5s);  // generous: proves "does not hang"
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(attempts.load(), 1u);
}

}  // namespace
