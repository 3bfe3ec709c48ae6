// Runs window operations that worker threads call on the window's own
// thread. A call waits until the operation has run there, so the order of
// one worker's calls is kept and a modal message or a tone holds up the
// worker that reports, as on the platform whose dialog sends a message to
// its control. Once the window is closing every call returns at once
// (without running), so that closing never waits for a reporting worker
// and a worker never waits for a window that is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class UiCallGate {
public:
    // `post` queues a task to the window's thread; `onUiThread` tells
    // whether the caller is that thread.
    using Post = std::function<void(std::function<void()>)>;
    UiCallGate(Post post, std::function<bool()> onUiThread);

    // Runs fn on the window's thread and returns its result; `whenClosed`
    // once the gate is closed. fn must own what it uses (capture by value):
    // a closing window may let the caller go while fn still runs.
    template <class T>
    T Call(std::function<T()> fn, T whenClosed);
    // The same for an operation without a result; false when it did not run.
    bool Run(std::function<void()> fn);

    // Waits the given time, or less once the gate is closed.
    void Sleep(std::chrono::milliseconds duration);

    // On the window's thread, when it begins to close.
    void Close();
    bool Closed() const;

private:
    struct Core {
        std::mutex mutex;
        std::condition_variable changed;
        bool closed = false;
    };

    Post post_;
    std::function<bool()> onUiThread_;
    std::shared_ptr<Core> core_ = std::make_shared<Core>();
};

template <class T>
T UiCallGate::Call(std::function<T()> fn, T whenClosed) {
    if (onUiThread_()) return Closed() ? whenClosed : fn();
    if (Closed()) return whenClosed;
    auto core = core_;
    auto result = std::make_shared<std::optional<T>>();
    post_([core, result, fn = std::move(fn)] {
        {
            std::lock_guard hold(core->mutex);
            if (core->closed) return;
        }
        T value = fn();
        {
            std::lock_guard hold(core->mutex);
            *result = std::move(value);
        }
        core->changed.notify_all();
    });
    std::unique_lock hold(core->mutex);
    core->changed.wait(hold, [&] { return result->has_value() || core->closed; });
    return result->has_value() ? std::move(**result) : whenClosed;
}
