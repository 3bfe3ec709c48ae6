/*
 * Checks that threads start once, stop on request and can be started again, and that a stop cuts
 * short the blocking waits built on semaphores, mutexes, sockets and delays. The wait cases block
 * a worker, then time Stop from the test thread. Later tests cover the delay, semaphore counting
 * and mutex timeout on a single thread.
 */
#include "support/cm_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "support/cm_mutex.h"
#include "support/cm_semaphore.h"
#include "support/cm_socket.h"
#include "support/cm_wait.h"
#include "support/precise_delay.h"

namespace {

using Clock = std::chrono::steady_clock;

// Generous bound: these prove "does not hang", not a speed.
constexpr auto kPrompt = std::chrono::seconds(2);

TEST(CMThread, StartOnlyOnceAndStopOnNeverStartedIsHarmless) {
    CMThread never;
    never.Stop();
    EXPECT_FALSE(never.Started());

    std::atomic<int> runs{0};
    CMSemaphore gate(0);
    CMThread t;
    EXPECT_EQ(t.Start([&] {
        ++runs;
        // Nothing releases the gate, so the worker stays alive until Stop while the checks on
        // threadId and the refused second Start run.
        gate.WaitOrStop();
    }),
              1);
    EXPECT_NE(t.threadId, 0u);
    EXPECT_EQ(t.Start([&] { ++runs; }), 0);
    t.Stop();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(t.threadId, 0u);
    // A stopped record can be started again.
    EXPECT_EQ(t.Start([&] { ++runs; }), 1);
    t.Stop();
    EXPECT_EQ(runs.load(), 2);
}

TEST(CMThread, CEntryGetsItsContext) {
    int value = 0;
    CMThread t;
    t.Start([](void* c) { *static_cast<int*>(c) = 42; }, &value);
    // The entry writes to a local of this test, so the value is read only after Stop.
    t.Stop();
    EXPECT_EQ(value, 42);
}

// Each blocking wait of the support library ends promptly when the waiting
// thread is stopped.
TEST(CMThread, StopWakesEveryKindOfWait) {
    CMSocket listener;
    ASSERT_EQ(listener.Listen("127.0.0.1", 0), 1);
    CMSocket client;
    ASSERT_EQ(client.Connect("127.0.0.1", listener.LocalPort(), 2000), 1);
    // The accepted end stays open and silent; closing it would end the client's waits without a
    // stop.
    CMSocket accepted;
    ASSERT_EQ(listener.Accept(&accepted, 2000), 1);

    struct Case {
        const char* name;
        std::function<void()> wait;
    };
    CMSemaphore sem(0);
    CMMutex heldLock;
    // Held by the test thread, so the worker's LockOrStop cannot succeed and has to return 0 on
    // the stop.
    heldLock.Lock();
    const Case cases[] = {
        {"PreciseDelay", [] { PreciseDelay(60000); }},
        {"WaitOrStop", [&] { EXPECT_EQ(sem.WaitOrStop(), 0); }},
        {"WaitFor", [&] { EXPECT_EQ(sem.WaitFor(std::chrono::minutes(1)), 0); }},
        {"LockOrStop", [&] { EXPECT_EQ(heldLock.LockOrStop(), 0); }},
        {"CMWaitReadable", [&] { EXPECT_EQ(CMWaitReadable(client.Handle(), -1), CMWaitStopped); }},
        {"Recv", [&] {
             uint8_t b;
             EXPECT_EQ(client.Recv(&b, 1, 60000), CMSocketStopped);
         }},
        {"Accept", [&] {
             CMSocket s;
             EXPECT_EQ(listener.Accept(&s, -1), CMSocketStopped);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMThread t;
        t.Start(c.wait);
        // Gives the worker time to block first. The waits last a minute or have no limit, so
        // ending within kPrompt is the work of Stop.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const auto start = Clock::now();
        t.Stop();
        EXPECT_LT(Clock::now() - start, kPrompt);
    }
    heldLock.Unlock();
}

TEST(PreciseDelay, WaitsAtLeastTheTimeAndZeroStillSleeps) {
    for (uint32_t ms : {0u, 1u, 15u}) {
        const auto start = Clock::now();
        PreciseDelay(ms);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(ms == 0 ? 1 : ms));
    }
}

TEST(CMSemaphore, CountsAndRespectsMaximum) {
    CMSemaphore sem(0, 2);
    EXPECT_EQ(sem.TryWait(), 0);
    EXPECT_EQ(sem.Release(2), 1);
    // The count is already 2 of 2. The refused release adds nothing: the next two waits succeed
    // and the third times out.
    EXPECT_EQ(sem.Release(1), 0);  // would pass the maximum
    EXPECT_EQ(sem.TryWait(), 1);
    EXPECT_EQ(sem.WaitFor(std::chrono::milliseconds(1)), 1);
    EXPECT_EQ(sem.WaitFor(std::chrono::milliseconds(1)), 0);
    sem.Close();
    EXPECT_EQ(sem.Release(1), 0);
    sem.Wait();  // closed: returns at once
}

TEST(CMMutex, TryLockTimesOutWhileHeld) {
    CMMutex m;
    m.Lock();
    EXPECT_EQ(m.Unlock(), 1);
    EXPECT_EQ(m.TryLock(std::chrono::milliseconds(1)), 1);
    // The same thread already holds the lock, so this also shows that it is not recursive.
    EXPECT_EQ(m.TryLock(std::chrono::milliseconds(1)), 0);
    m.Unlock();
}

}  // namespace
