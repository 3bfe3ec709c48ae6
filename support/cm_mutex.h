// A lock made of a counting semaphore (count 1, maximum 32768). Not
// re-entrant: no code path may lock it twice on one thread.
#pragma once

#include <chrono>

#include "support/cm_semaphore.h"

class CMMutex {
public:
    CMMutex() : sem_(1, CMSemaphore::kDefaultMaximum) {}
    virtual ~CMMutex() { Close(); }
    CMMutex(const CMMutex&) = delete;
    CMMutex& operator=(const CMMutex&) = delete;

    // Waits without a time limit. After Close it returns at once.
    void Lock() { sem_.Wait(); }
    // Like Lock, but gives up when the calling worker thread is asked to
    // stop: 1 when held, 0 when stopped (then it is not held).
    int LockOrStop() { return sem_.WaitOrStop(); }
    // 1 when held within the time-out, 0 otherwise (time-out or stop).
    int TryLock(std::chrono::milliseconds timeout) { return sem_.WaitFor(timeout); }
    // Releases by one: 1 on success, 0 when closed or already released.
    int Unlock() { return sem_.Release(1); }
    void Close() { sem_.Close(); }

private:
    CMSemaphore sem_;
};

// Scoped hold of a CMMutex for short critical sections.
class CMLockGuard {
public:
    explicit CMLockGuard(CMMutex& m) : m_(m) { m_.Lock(); }
    ~CMLockGuard() { m_.Unlock(); }
    CMLockGuard(const CMLockGuard&) = delete;
    CMLockGuard& operator=(const CMLockGuard&) = delete;

private:
    CMMutex& m_;
};
