// Thread record with one common start routine, and the cooperative stop that
// every wait of the tool observes.
//
// A thread is never killed. Its owner clears its own run flag, then calls
// Stop(), which raises the thread's stop request and joins it. Every blocking
// wait in the support library (CMSemaphore::WaitOrStop/WaitFor, CMQueue::Pop,
// PreciseDelay, CMWaitReadable/CMWaitWritable and the CMSocket calls) watches
// the stop request of the thread that waits and ends at once when it is
// raised, so Stop() returns promptly wherever the thread is waiting.
//
// The stop request is our own small state (a flag and the wakers of the waits
// in progress under one mutex) rather than std::jthread's stop token: the
// latter's callback hand-over rests on the library's atomic waits, which can
// lose a wake-up with some thread libraries and leave Stop() joining forever.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CMStopWaker;

// The stop request of one thread: raised once, never lowered.
class CMStopState {
public:
    bool Requested() const { return requested_.load(std::memory_order_acquire); }
    // Raises the request and runs the wake of every wait in progress (each
    // once). Later requests do nothing.
    void Request();

private:
    friend class CMStopWaker;
    std::atomic<bool> requested_{false};
    // Held while wakes run, so a waker that goes away waits for its wake to
    // finish on the requesting thread.
    std::mutex mutex_;
    std::vector<CMStopWaker*> wakers_;
};

// Registers a wake for the calling thread's stop request for the lifetime of
// the object: a wait makes one before it blocks and drops it after. When the
// stop was requested already, the wake runs at once in the constructor. On a
// thread the tool did not start (the main thread) nothing is registered.
// The wake may take the waiter's mutex: make the waker before that mutex is
// taken and let it go after it is released.
class CMStopWaker {
public:
    explicit CMStopWaker(std::function<void()> wake);
    ~CMStopWaker();
    CMStopWaker(const CMStopWaker&) = delete;
    CMStopWaker& operator=(const CMStopWaker&) = delete;
    // True when the calling thread can be asked to stop at all.
    bool Possible() const { return state_ != nullptr; }

private:
    friend class CMStopState;
    CMStopState* state_ = nullptr;
    std::function<void()> wake_;
};

class CMThread {
public:
    using Entry = void (*)(void* context);

    CMThread() = default;
    ~CMThread() { Stop(); }
    CMThread(const CMThread&) = delete;
    CMThread& operator=(const CMThread&) = delete;

    // Starts the thread only when the record is not started; otherwise does
    // nothing. Returns 1 when a thread was created.
    int Start(Entry entry, void* context);
    int Start(std::function<void()> body);
    // Raises the stop request without waiting (to stop several threads at once).
    void RequestStop();
    // Raises the stop request, waits until the thread has ended and makes the
    // record startable again. A record never started: nothing happens. Must
    // not be called from the thread itself.
    void Stop();
    bool Started() const { return threadId != 0; }

    // Nonzero once started (a process-wide counter, used as the started flag).
    uint32_t threadId = 0;
    void* context = nullptr;
    Entry entry = nullptr;

private:
    std::thread thread_;
    // Shared with the running thread, which may still be leaving its body
    // when the record is reset.
    std::shared_ptr<CMStopState> stop_;
};

// True when the calling worker thread has been asked to stop (never on
// threads the tool did not start, such as the main thread).
bool CMStopRequested();
