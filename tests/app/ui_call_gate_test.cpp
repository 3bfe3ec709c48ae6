/*
 * Checks how a gate hands work from a worker thread to a window thread: calls run there in order
 * and block the worker until they are done, closing releases a blocked or sleeping worker, and a
 * call made on the window thread runs without being posted. FakeUiThread plays the window's event
 * loop with a task queue drained by one thread. GateTest ties the gate to it with two callbacks,
 * one that posts a task and one that tells whether the caller is on that thread.
 */
#include "app/ui_call_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A window thread: runs posted tasks in order until it is told to end.
class FakeUiThread {
public:
    FakeUiThread() : thread_([this] { Loop(); }) {}
    // Loop returns only once stop_ is set and the queue is empty, so tasks posted earlier still
    // run before the join ends. A task still waiting on `held` would block the join, so a test has
    // to fulfil `hold` first.
    ~FakeUiThread() {
        {
            std::lock_guard hold(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void Post(std::function<void()> task) {
        {
            std::lock_guard hold(mutex_);
            tasks_.push_back(std::move(task));
        }
        cv_.notify_all();
    }
    bool OnThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    // Holds the thread inside the next task until Release (a modal message).
    std::promise<void> hold;
    std::shared_future<void> held = hold.get_future().share();

private:
    void Loop() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
                if (stop_ && tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // Runs with the mutex released, so Post does not block while a task is held up.
            task();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool stop_ = false;
    // Declared last: the new thread enters Loop at once and uses the mutex, the condition and the
    // queue, which must exist by then.
    std::thread thread_;
};

struct GateTest : ::testing::Test {
    FakeUiThread ui;
    // Both callbacks refer to ui, so the gate is declared after it and destroyed before it.
    UiCallGate gate{[this](std::function<void()> t) { ui.Post(std::move(t)); }, [this] { return ui.OnThread(); }};
};

TEST_F(GateTest, CallsRunOnTheWindowThreadInOrderAndWait) {
    std::vector<int> order;
    std::atomic<bool> onUi{true};
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            gate.Run([&, i] {
                if (!ui.OnThread()) onUi = false;
                order.push_back(i);
            });
    });
    worker.join();
    // Every call had run when Run returned: nothing is left to wait for.
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
    EXPECT_TRUE(onUi);
    EXPECT_EQ(gate.Call<int>([] { return 42; }, -1), 42);
}

TEST_F(GateTest, ClosingReleasesAWorkerHeldByAModalOperation) {
    std::promise<void> entered;
    auto released = ui.held;
    // Starts at -2 to tell three outcomes apart: 1 from the operation, 0 as the fallback after
    // closing, -2 if Call never returned.
    std::atomic<int> answer{-2};
    std::thread worker([&] {
        answer = gate.Call<int>(
            [&entered, released] {
                entered.set_value();
                released.wait();  // the user has not answered yet
                return 1;
            },
            0);
    });
    entered.get_future().wait();
    gate.Close();
    worker.join();  // returns although the operation still runs
    EXPECT_EQ(answer, 0);
    ui.hold.set_value();
    // After closing nothing runs and every call returns at once.
    bool ran = false;
    std::thread late([&] { EXPECT_FALSE(gate.Run([&] { ran = true; })); });
    late.join();
    EXPECT_FALSE(ran);
}

TEST_F(GateTest, SleepEndsWhenTheGateCloses) {
    std::thread worker([&] { gate.Sleep(60s); });
    std::this_thread::sleep_for(20ms);
    const auto start = std::chrono::steady_clock::now();
    gate.Close();
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(UiCallGate, OnTheWindowThreadCallsRunDirectly) {
    int posted = 0;
    // The predicate claims every caller is on the window thread. The posting callback only counts
    // and drops the task, so a gate that posted would show up in `posted`.
    UiCallGate gate([&](std::function<void()>) { ++posted; }, [] { return true; });
    EXPECT_EQ(gate.Call<int>([] { return 7; }, 0), 7);
    gate.Close();
    EXPECT_EQ(gate.Call<int>([] { return 7; }, 0), 0);
    EXPECT_EQ(posted, 0);
}

}  // namespace
