#include "support/cm_list.h"

#include <algorithm>

// With this default, Find returns the head whatever the key.
int32_t CMList::Match(CMNode*, const void*) { return 0; }
int32_t CMList::Compare(CMNode*, CMNode*) { return 0; }
void CMList::Hook(void*, void*) {}

int CMList::Clear() {
    CMNode* cur = head;
    while (cur) {
        // Read before the delete, which takes the link with it.
        CMNode* following = cur->next;
        delete cur;
        cur = following;
    }
    count = 0;
    head = tail = nullptr;
    return 1;
}

void CMList::AddTail(CMNode* node) {
    node->next = nullptr;
    node->prev = tail;
    if (tail)
        tail->next = node;
    else
        head = node;
    tail = node;
    ++count;
}

int CMList::InsertBefore(CMNode* node, CMNode* before) {
    if (!node || !before) return 0;
    node->prev = before->prev;
    node->next = before;
    if (before->prev)
        before->prev->next = node;
    else
        head = node;
    before->prev = node;
    ++count;
    return 1;
}

int CMList::InsertSorted(CMNode* node) {
    CMNode* cur = head;
    int32_t i = 0;
    // Stops at the first node not ahead of the new one, so an equal newcomer goes before its
    // equals: 20 into 10, 20, 30 stops at i = 1.
    while (cur && Compare(cur, node) < 0) {
        cur = cur->next;
        ++i;
    }
    if (i == 0) {
        if (head)
            InsertBefore(node, head);
        else
            AddTail(node);
    } else if (i == count) {
        AddTail(node);
    } else {
        InsertBefore(node, cur);
    }
    return 1;
}

void CMList::InsertAllSorted(std::vector<CMNode*>& nodes) {
    // InsertSorted puts each node before every equal one already there:
    // among equals the last added stands first, then those the list held.
    // A stable sort of the new nodes, last first, followed by the list's
    // own gives that order.
    std::vector<CMNode*> all(nodes.rbegin(), nodes.rend());
    all.reserve(nodes.size() + static_cast<size_t>(count));
    for (CMNode* n = head; n; n = n->next) all.push_back(n);
    std::stable_sort(all.begin(), all.end(), [this](CMNode* a, CMNode* b) { return Compare(a, b) < 0; });
    head = tail = nullptr;
    count = 0;
    for (CMNode* n : all) AddTail(n);
    nodes.clear();
}

CMNode* CMList::PopTail() {
    CMNode* node = tail;
    if (!node) return nullptr;
    tail = node->prev;
    if (tail)
        tail->next = nullptr;
    else
        head = nullptr;
    node->next = node->prev = nullptr;
    --count;
    return node;
}

CMNode* CMList::PopHead() {
    CMNode* node = head;
    if (!node) return nullptr;
    head = node->next;
    if (head)
        head->prev = nullptr;
    else
        tail = nullptr;
    node->next = node->prev = nullptr;
    --count;
    return node;
}

CMNode* CMList::Find(const void* key) {
    for (CMNode* cur = head; cur; cur = cur->next)
        if (Match(cur, key) == 0) return cur;
    return nullptr;
}
