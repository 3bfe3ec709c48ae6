#include "support/cm_thread.h"

#include <atomic>

namespace {
// A plain pointer to the token the thread's body gets, not a token: a
// thread_local with a destructor corrupts the heap at thread exit with
// mingw-w64's winpthreads (the destructor runs after the thread's TLS
// block was freed).
thread_local const std::stop_token* tCurrentStop = nullptr;
std::atomic<uint32_t> gNextThreadId{1};
}  // namespace

std::stop_token CMCurrentStopToken() { return tCurrentStop ? *tCurrentStop : std::stop_token(); }

bool CMStopRequested() { return tCurrentStop != nullptr && tCurrentStop->stop_requested(); }

int CMThread::Start(Entry e, void* ctx) {
    if (threadId != 0) return 0;
    context = ctx;
    entry = e;
    return Start([this] {
        if (entry) entry(context);
    });
}

int CMThread::Start(std::function<void()> body) {
    if (threadId != 0) return 0;
    try {
        thread_ = std::jthread([body = std::move(body)](std::stop_token st) {
            tCurrentStop = &st;
            body();
            tCurrentStop = nullptr;
        });
    } catch (const std::system_error&) {
        // The record stays not started and can be started again.
        return 0;
    }
    threadId = gNextThreadId.fetch_add(1);
    return 1;
}

void CMThread::RequestStop() {
    if (threadId != 0) thread_.request_stop();
}

void CMThread::Stop() {
    if (threadId == 0) return;
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    thread_ = std::jthread();
    threadId = 0;
}
