// Thread record with one common start routine, and the cooperative stop that
// every wait of the tool observes.
//
// A thread is never killed. Its owner clears its own run flag, then calls
// Stop(), which raises the thread's stop request and joins it. Every blocking
// wait in the support library (CMSemaphore::WaitOrStop/WaitFor, CMQueue::Pop,
// PreciseDelay, CMWaitReadable/CMWaitWritable and the CMSocket calls) watches
// the stop request of the thread that waits and ends at once when it is
// raised, so Stop() returns promptly wherever the thread is waiting.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <thread>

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
    std::jthread thread_;
};

// The stop token of the calling thread: that of its CMThread, or a token that
// is never stopped on threads the tool did not start (the main thread).
std::stop_token CMCurrentStopToken();
// True when the calling worker thread has been asked to stop.
bool CMStopRequested();
