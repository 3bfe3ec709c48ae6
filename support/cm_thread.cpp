#include "support/cm_thread.h"

#include <algorithm>

namespace {
// A plain pointer, not an owning object: a thread_local with a destructor
// corrupts the heap at thread exit with mingw-w64's winpthreads (the
// destructor runs after the thread's TLS block was freed). The thread's body
// keeps the state alive while the pointer is set.
thread_local CMStopState* tCurrentStop = nullptr;
std::atomic<uint32_t> gNextThreadId{1};
}  // namespace

void CMStopState::Request() {
    std::lock_guard hold(mutex_);
    if (requested_.exchange(true, std::memory_order_acq_rel)) return;
    for (CMStopWaker* waker : wakers_) waker->wake_();
}

CMStopWaker::CMStopWaker(std::function<void()> wake) : wake_(std::move(wake)) {
    CMStopState* state = tCurrentStop;
    if (state == nullptr) return;
    state_ = state;
    bool already;
    {
        std::lock_guard hold(state->mutex_);
        already = state->Requested();
        if (!already) state->wakers_.push_back(this);
    }
    // Outside the state's mutex, like the wakes a request runs after the
    // waker is registered: the wake may take the waiter's own mutex.
    if (already) wake_();
}

CMStopWaker::~CMStopWaker() {
    if (state_ == nullptr) return;
    // Taking the mutex also waits for a wake that runs on the requesting
    // thread right now.
    std::lock_guard hold(state_->mutex_);
    auto& list = state_->wakers_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

bool CMStopRequested() { return tCurrentStop != nullptr && tCurrentStop->Requested(); }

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
    auto stop = std::make_shared<CMStopState>();
    try {
        thread_ = std::thread([body = std::move(body), stop] {
            tCurrentStop = stop.get();
            body();
            tCurrentStop = nullptr;
        });
    } catch (const std::system_error&) {
        // The record stays not started and can be started again.
        return 0;
    }
    stop_ = std::move(stop);
    threadId = gNextThreadId.fetch_add(1);
    return 1;
}

void CMThread::RequestStop() {
    if (threadId != 0 && stop_) stop_->Request();
}

void CMThread::Stop() {
    if (threadId == 0) return;
    if (stop_) stop_->Request();
    if (thread_.joinable()) thread_.join();
    thread_ = std::thread();
    stop_.reset();
    threadId = 0;
}
