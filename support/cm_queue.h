// Blocking queue between threads: any number of producers, one consumer.
// First in, first out, so that two answers of the same kind are handled in
// the order they arrived and the newer one is the one that stays.
#pragma once

#include <chrono>

#include "support/cm_list.h"
#include "support/cm_mutex.h"
#include "support/cm_semaphore.h"

class CMQueue {
public:
    CMQueue() = default;
    virtual ~CMQueue();

    // Takes ownership of the item. Returns 1.
    int Push(CMNode* item);
    // Hands out the oldest item, waiting without a time limit; null when the
    // calling worker thread is asked to stop (or the queue was closed).
    CMNode* Pop();
    // Like Pop, but null after the time-out too.
    CMNode* PopFor(std::chrono::milliseconds timeout);
    int32_t Count();

private:
    CMNode* TakeHead();

    CMList items_;
    CMSemaphore available_{0, CMSemaphore::kDefaultMaximum};
    CMMutex lock_;
};
