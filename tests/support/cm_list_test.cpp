/*
 * Exercises a doubly linked list that finds places and matches through virtual calls: sorted
 * insertion singly and in a batch, adding and popping at the tail, and lookup by key. IntNode puts
 * an int into a CMNode, and list subclasses supply the order and the key test. Values reads a list
 * forwards, and ExpectLinksConsistent checks what that walk cannot show. Nodes come from new and
 * pass to the list, which deletes those it still holds when it is destroyed.
 */
#include "support/cm_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct IntNode : CMNode {
    explicit IntNode(int v, int* deleted = nullptr) : value(v), deletedCount(deleted) {}
    // Reports the destruction to a counter owned by the test, which must outlive the node; a null
    // counter turns this off.
    ~IntNode() override {
        if (deletedCount) ++*deletedCount;
    }
    int value;
    int* deletedCount;
};

// Orders ascending by value.
struct AscendingList : CMList {
    // Negative puts a first, zero means equal rank. The difference must fit an int, as it does for
    // the small values used here.
    int32_t Compare(CMNode* a, CMNode* b) override {
        return static_cast<IntNode*>(a)->value - static_cast<IntNode*>(b)->value;
    }
    // Zero means a match. The key arrives untyped, so callers must pass the address of an int.
    int32_t Match(CMNode* n, const void* key) override {
        return static_cast<IntNode*>(n)->value == *static_cast<const int*>(key) ? 0 : 1;
    }
};

std::vector<int> Values(const CMList& list) {
    std::vector<int> out;
    for (CMNode* n = list.head; n; n = n->next) out.push_back(static_cast<IntNode*>(n)->value);
    return out;
}

// prev ends as the last node reached, or null for an empty list, which is just what tail must
// hold.
void ExpectLinksConsistent(const CMList& list) {
    int32_t n = 0;
    CMNode* prev = nullptr;
    for (CMNode* cur = list.head; cur; cur = cur->next) {
        EXPECT_EQ(cur->prev, prev);
        prev = cur;
        ++n;
    }
    EXPECT_EQ(list.tail, prev);
    EXPECT_EQ(list.count, n);
}

TEST(CMList, InsertSortedOrdersAndKeepsLastEqualFirst) {
    struct Case {
        std::vector<int> inserts;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {{5}, {5}},
        {{3, 1, 2}, {1, 2, 3}},
        {{1, 2, 9}, {1, 2, 9}},  // ordering after all others lands at the tail
        {{4, 4, 1}, {1, 4, 4}},
    };
    for (const Case& c : cases) {
        AscendingList list;
        for (int v : c.inserts) list.InsertSorted(new IntNode(v));
        EXPECT_EQ(Values(list), c.expected);
        ExpectLinksConsistent(list);
    }
}

// Orders ascending by value / 1000: the rest of the value tells nodes of
// equal rank apart.
struct RankList : CMList {
    // The division drops the tag: 4001 and 4003 both have rank 4 and compare as 0, yet Values
    // still tells them apart. Tags must stay below 1000; the longest case reaches 901.
    int32_t Compare(CMNode* a, CMNode* b) override {
        return static_cast<IntNode*>(a)->value / 1000 - static_cast<IntNode*>(b)->value / 1000;
    }
};

// The batch gives the very order InsertSorted one by one gives, node for
// node: equal ranks among the new ones last first, ahead of the equal ones
// the list held; with the base Compare (all equal) the last added first.
TEST(CMList, InsertAllSortedMatchesInsertSortedOneByOne) {
    struct Case {
        const char* name;
        std::vector<int> before, added;  // ranks
    };
    std::vector<int> many;
    // 7919 leaves 7 modulo 23, so the ranks run 0, 7, 14, 21, 5 and on through all 23 before
    // repeating.
    for (int i = 0; i < 900; ++i) many.push_back((i * 7919) % 23);
    const Case cases[] = {
        {"empty", {}, {}},
        {"into an empty list", {}, {3, 1, 2, 1, 3}},
        {"descending, each at the tail", {}, {9, 8, 7, 6, 5}},
        {"all equal", {}, {4, 4, 4, 4}},
        {"into a list with equals", {1, 4, 7}, {4, 0, 7, 4, 9}},
        {"many with repeats", {5, 10}, many},
    };
    for (const Case& c : cases) {
        for (const bool base : {false, true}) {
            std::unique_ptr<CMList> one(base ? new CMList : new RankList);
            std::unique_ptr<CMList> batch(base ? new CMList : new RankList);
            int tag = 0;
            for (int rank : c.before) {
                // Each list needs its own node, so the tag rises only once both have one of the
                // same value.
                one->InsertSorted(new IntNode(rank * 1000 + tag));
                batch->InsertSorted(new IntNode(rank * 1000 + tag++));
            }
            std::vector<CMNode*> added;
            for (int rank : c.added) {
                one->InsertSorted(new IntNode(rank * 1000 + tag));
                added.push_back(new IntNode(rank * 1000 + tag++));
            }
            batch->InsertAllSorted(added);
            EXPECT_TRUE(added.empty());
            // For {1, 4, 7} with {4, 0, 7, 4, 9} added, RankList gives 4, 1000, 4006, 4003, 4001,
            // 7005, 7002, 9007.
            EXPECT_EQ(Values(*batch), Values(*one)) << c.name << (base ? " (base Compare)" : "");
            ExpectLinksConsistent(*batch);
        }
    }
}

TEST(CMList, EqualNodesInsertedLastComeFirst) {
    AscendingList list;
    auto* first = new IntNode(4);
    auto* second = new IntNode(4);
    list.InsertSorted(first);
    list.InsertSorted(second);
    // Compares addresses, because two equal values look alike in Values.
    EXPECT_EQ(list.head, second);
    EXPECT_EQ(list.tail, first);
}

TEST(CMList, BaseCompareAlwaysInsertsAtFront) {
    CMList list;
    for (int v : {1, 2, 3}) list.InsertSorted(new IntNode(v));
    EXPECT_EQ(Values(list), (std::vector<int>{3, 2, 1}));
    ExpectLinksConsistent(list);
}

TEST(CMList, InsertSortedIntoEmptyMakesHeadAndTail) {
    AscendingList list;
    auto* n = new IntNode(7);
    list.InsertSorted(n);
    EXPECT_EQ(list.head, n);
    EXPECT_EQ(list.tail, n);
    EXPECT_EQ(list.count, 1);
}

TEST(CMList, PopTailAndClearDeleteThroughVirtualDestructor) {
    int deleted = 0;
    {
        // The inner scope ends the list's life before the final count: one node deleted by hand
        // and two by the list make 3.
        CMList list;
        for (int v : {1, 2, 3}) list.AddTail(new IntNode(v, &deleted));
        CMNode* last = list.PopTail();
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(static_cast<IntNode*>(last)->value, 3);
        EXPECT_EQ(last->next, nullptr);
        EXPECT_EQ(last->prev, nullptr);
        ExpectLinksConsistent(list);
        delete last;
        EXPECT_EQ(deleted, 1);
    }
    EXPECT_EQ(deleted, 3);
    CMList empty;
    EXPECT_EQ(empty.PopTail(), nullptr);
}

TEST(CMList, InsertBeforeRefusesMissingArguments) {
    CMList list;
    auto* a = new IntNode(1);
    list.AddTail(a);
    EXPECT_EQ(list.InsertBefore(nullptr, a), 0);
    // On the stack because a refused call takes no ownership; a list that linked it would later
    // delete it.
    IntNode orphan(2);
    EXPECT_EQ(list.InsertBefore(&orphan, nullptr), 0);
    EXPECT_EQ(list.count, 1);
}

TEST(CMList, FindUsesMatch) {
    AscendingList list;
    for (int v : {1, 2, 3}) list.AddTail(new IntNode(v));
    const int key = 2;
    ASSERT_NE(list.Find(&key), nullptr);
    EXPECT_EQ(static_cast<IntNode*>(list.Find(&key))->value, 2);
    const int missing = 9;
    EXPECT_EQ(list.Find(&missing), nullptr);
}

}  // namespace
