#include "support/cm_semaphore.h"

#include "support/cm_thread.h"

CMSemaphore::CMSemaphore(long initial, long maximum) : count_(initial), maximum_(maximum) {}

void CMSemaphore::Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return !open_ || count_ > 0; });
    if (open_) --count_;
}

int CMSemaphore::WaitOrStop() {
    std::unique_lock lock(mutex_);
    const bool ready = cv_.wait(lock, CMCurrentStopToken(), [this] { return !open_ || count_ > 0; });
    if (!ready) return 0;
    if (open_) --count_;
    return 1;
}

int CMSemaphore::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const bool ready =
        cv_.wait_for(lock, CMCurrentStopToken(), timeout, [this] { return !open_ || count_ > 0; });
    if (!ready) return 0;
    if (open_) --count_;
    return 1;
}

int CMSemaphore::TryWait() {
    std::lock_guard lock(mutex_);
    if (!open_) return 1;
    if (count_ == 0) return 0;
    --count_;
    return 1;
}

int CMSemaphore::Release(long n) {
    {
        std::lock_guard lock(mutex_);
        if (!open_ || n <= 0 || count_ + n > maximum_) return 0;
        count_ += n;
    }
    if (n == 1)
        cv_.notify_one();
    else
        cv_.notify_all();
    return 1;
}

void CMSemaphore::Close() {
    {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    cv_.notify_all();
}

bool CMSemaphore::IsOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

long CMSemaphore::Count() const {
    std::lock_guard lock(mutex_);
    return count_;
}
