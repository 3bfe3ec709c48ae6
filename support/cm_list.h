// Doubly linked list that owns its nodes, specialised through virtual
// operations. No lock of its own: the owner's CMMutex guards it.
#pragma once

#include <cstdint>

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
    CMNode* PopTail();
    CMNode* PopHead();
    // The first node for which Match gives 0, or null.
    CMNode* Find(const void* key);

    int32_t count = 0;
    CMNode* head = nullptr;
    CMNode* tail = nullptr;
};
