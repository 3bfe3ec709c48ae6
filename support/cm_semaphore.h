// Counting semaphore: the one blocking primitive every lock, gate and queue
// of the tool is made of.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class CMSemaphore {
public:
    static constexpr long kDefaultMaximum = 32768;

    explicit CMSemaphore(long initial = 0, long maximum = kDefaultMaximum);
    ~CMSemaphore() = default;
    CMSemaphore(const CMSemaphore&) = delete;
    CMSemaphore& operator=(const CMSemaphore&) = delete;

    // Waits without a time limit. Not woken by a stop request: use it only
    // where the holder releases promptly.
    void Wait();
    // Waits without a time limit, but gives up when the calling worker
    // thread is asked to stop. 1 when taken, 0 when stopped (nothing taken).
    int WaitOrStop();
    // 1 when taken within the timeout, 0 on time-out or stop request.
    int WaitFor(std::chrono::milliseconds timeout);
    // 1 when taken at once, 0 otherwise; never blocks.
    int TryWait();
    // Adds n to the count. 0 when the semaphore is closed or the count would
    // pass its maximum (then nothing is added), else 1.
    int Release(long n = 1);
    // After Close every wait returns at once (as if taken) and Release
    // fails: the owner is going away.
    void Close();
    bool IsOpen() const;
    long Count() const;

private:
    // The two waits a stop request ends; deadline null: no time limit.
    int WaitStoppable(const std::chrono::steady_clock::time_point* deadline);

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    long count_;
    long maximum_;
    bool open_ = true;
};
