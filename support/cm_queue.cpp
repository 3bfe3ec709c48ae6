/*
 * Pairs a list guarded by lock_ with a semaphore, available_, that counts the queued items. Push
 * links the item before releasing a count, so a consumer whose wait succeeds finds it there.
 */
#include "support/cm_queue.h"

CMQueue::~CMQueue() {
    lock_.Close();
    available_.Close();
    items_.Clear();
}

int CMQueue::Push(CMNode* item) {
    lock_.Lock();
    items_.AddTail(item);
    lock_.Unlock();
    available_.Release(1);
    return 1;
}

CMNode* CMQueue::TakeHead() {
    lock_.Lock();
    CMNode* item = items_.PopHead();
    lock_.Unlock();
    return item;
}

CMNode* CMQueue::Pop() {
    // A stopped wait takes no item off the list.
    if (!available_.WaitOrStop()) return nullptr;
    return TakeHead();
}

CMNode* CMQueue::PopFor(std::chrono::milliseconds timeout) {
    if (!available_.WaitFor(timeout)) return nullptr;
    return TakeHead();
}

int32_t CMQueue::Count() {
    lock_.Lock();
    const int32_t n = items_.count;
    lock_.Unlock();
    return n;
}
