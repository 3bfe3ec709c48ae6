// Doubly linked list that owns its nodes, specialised through virtual
// operations. No lock of its own: the owner's CMMutex guards it.
#pragma once

#include <cstdint>
#include <vector>

class CMNode {
public:
    CMNode() = default;
    virtual ~CMNode() = default;
    CMNode(const CMNode&) = delete;
    CMNode& operator=(const CMNode&) = delete;

    CMNode* next = nullptr;
    CMNode* prev = nullptr;
};

class CMList {
public:
    CMList() = default;
    virtual ~CMList() { Clear(); }
    CMList(const CMList&) = delete;
    CMList& operator=(const CMList&) = delete;

    // 0 when the node matches the key.
    virtual int32_t Match(CMNode* node, const void* key);
    // Negative when `a` is to stay ahead of `b`; only InsertSorted uses it.
    virtual int32_t Compare(CMNode* a, CMNode* b);
    virtual void Hook(void* a, void* b);

    int Clear();
    void AddTail(CMNode* node);
    int InsertBefore(CMNode* node, CMNode* before);
    int InsertSorted(CMNode* node);
    // Adds the nodes (taking them over) where InsertSorted, called for each
    // in turn, would put them, in O(n log n) instead of O(n^2): sorted by
    // Compare, and among nodes that compare equal the one later in `nodes`
    // first, ahead of equal ones the list held before. Compare must order
    // consistently (a strict weak order, as a sort needs).
    void InsertAllSorted(std::vector<CMNode*>& nodes);
    CMNode* PopTail();
    CMNode* PopHead();
    // The first node for which Match gives 0, or null.
    CMNode* Find(const void* key);

    int32_t count = 0;
    CMNode* head = nullptr;
    CMNode* tail = nullptr;
};
