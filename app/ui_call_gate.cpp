#include "app/ui_call_gate.h"

UiCallGate::UiCallGate(Post post, std::function<bool()> onUiThread)
    : post_(std::move(post)), onUiThread_(std::move(onUiThread)) {}

bool UiCallGate::Run(std::function<void()> fn) {
    return Call<bool>(
        [fn = std::move(fn)] {
            fn();
            return true;
        },
        false);
}

void UiCallGate::Sleep(std::chrono::milliseconds duration) {
    std::unique_lock hold(core_->mutex);
    core_->changed.wait_for(hold, duration, [this] { return core_->closed; });
}

void UiCallGate::Close() {
    {
        std::lock_guard hold(core_->mutex);
        core_->closed = true;
    }
    core_->changed.notify_all();
}

bool UiCallGate::Closed() const {
    std::lock_guard hold(core_->mutex);
    return core_->closed;
}
