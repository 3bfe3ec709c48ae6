/*
 * Checks how nodes are handed over through a queue, on one thread and between two. Push gives the
 * node to the queue, Pop gives it to the caller to delete, and the queue's destructor deletes the
 * rest.
 */
#include "support/cm_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "support/cm_thread.h"

namespace {

struct Item : CMNode {
    explicit Item(char n) : name(n) {}
    char name;
};

TEST(CMQueue, PopIsFirstInFirstOut) {
    CMQueue q;
    for (char c : {'A', 'B', 'C'}) q.Push(new Item(c));
    for (char expected : {'A', 'B', 'C'}) {
        CMNode* n = q.Pop();
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(static_cast<Item*>(n)->name, expected);
        delete n;
    }
}

TEST(CMQueue, ItemsLeftAreDeletedWithTheQueue) {
    struct Counted : CMNode {
        explicit Counted(int* c) : count(c) {}
        ~Counted() override { ++*count; }
        int* count;
    };
    int deleted = 0;
    {
        CMQueue q;
        q.Push(new Counted(&deleted));
        q.Push(new Counted(&deleted));
    }
    EXPECT_EQ(deleted, 2);
}

TEST(CMQueue, ConsumerOnAnotherThreadGetsEveryItemInOrder) {
    CMQueue q;
    std::atomic<int> received{0};
    std::atomic<bool> inOrder{true};
    CMThread consumer;
    consumer.Start([&] {
        for (int i = 0; i < 1000; ++i) {
            CMNode* n = q.Pop();
            if (!n) return;
            // Names repeat every 100 items, so the values 0 to 99 fit a char.
            if (static_cast<Item*>(n)->name != static_cast<char>(i % 100)) inOrder = false;
            delete n;
            ++received;
        }
    });
    for (int i = 0; i < 1000; ++i) q.Push(new Item(static_cast<char>(i % 100)));
    // May come while items are still queued; the count of 1000 holds only if Pop hands those out
    // before it returns null, and if Stop waits for the consumer to finish.
    consumer.Stop();
    EXPECT_EQ(received.load(), 1000);
    EXPECT_TRUE(inOrder.load());
}

TEST(CMQueue, StopWakesAWaitingPop) {
    CMQueue q;
    std::atomic<bool> gotNull{false};
    CMThread consumer;
    consumer.Start([&] { gotNull = q.Pop() == nullptr; });
    // Gives the consumer time to block in Pop, so that Stop has a waiting call to wake.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    consumer.Stop();
    EXPECT_TRUE(gotNull.load());
}

}  // namespace
