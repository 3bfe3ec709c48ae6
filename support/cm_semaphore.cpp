#include "support/cm_semaphore.h"

#include "support/cm_thread.h"

// The waits that a stop request ends register a stop waker that wakes the
// condition variable under the semaphore's mutex, so the wake-up cannot slip
// in between the waiter's check and its wait. The waker is made before the
// mutex is taken (it runs at once when the stop was requested already) and
// goes after the mutex is released (its destructor waits for a wake that
// runs on another thread, which needs the mutex).

CMSemaphore::CMSemaphore(long initial, long maximum) : count_(initial), maximum_(maximum) {}

void CMSemaphore::Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return !open_ || count_ > 0; });
    if (open_) --count_;
}

int CMSemaphore::WaitOrStop() { return WaitStoppable(nullptr); }

int CMSemaphore::WaitFor(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    return WaitStoppable(&deadline);
}

int CMSemaphore::WaitStoppable(const std::chrono::steady_clock::time_point* deadline) {
    const CMStopWaker wake([this] {
        std::lock_guard hold(mutex_);
        cv_.notify_all();
    });
    std::unique_lock lock(mutex_);
    while (open_ && count_ == 0) {
        if (CMStopRequested()) return 0;
        if (!deadline) {
            cv_.wait(lock);
        } else if (cv_.wait_until(lock, *deadline) == std::cv_status::timeout && open_ && count_ == 0) {
            return 0;
        }
    }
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
