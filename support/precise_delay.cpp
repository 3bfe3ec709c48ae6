#include "support/precise_delay.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/cm_thread.h"

void PreciseDelay(uint32_t milliseconds) {
    // One timed wait on the monotonic clock instead of a chain of 1 ms sleeps:
    // the same deadline, far fewer wake-ups while idle, and the stop request
    // wakes it at once.
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(milliseconds == 0 ? 1 : milliseconds);
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_until(lock, CMCurrentStopToken(), deadline, [] { return false; });
}
