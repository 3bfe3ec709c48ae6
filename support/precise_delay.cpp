#include "support/precise_delay.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/cm_thread.h"

void PreciseDelay(uint32_t milliseconds) {
    // One timed wait on the monotonic clock instead of a chain of 1 ms sleeps:
    // the same deadline, far fewer wake-ups while idle, and the stop request
    // wakes it at once (the waker is made before the mutex is taken and
    // goes after it is released, as in CMSemaphore).
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(milliseconds == 0 ? 1 : milliseconds);
    std::mutex m;
    std::condition_variable cv;
    const CMStopWaker wake([&] {
        std::lock_guard hold(m);
        cv.notify_all();
    });
    std::unique_lock lock(m);
    while (!CMStopRequested() && cv.wait_until(lock, deadline) != std::cv_status::timeout) {
    }
}
