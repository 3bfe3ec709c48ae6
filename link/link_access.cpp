/*
 * Holds back an access problem until it has lasted long enough, with one mutex keeping problem,
 * start time and patience consistent between threads.
 */
#include "link/link_access.h"

void CLinkAccessWatch::SetPatience(std::chrono::milliseconds patience) {
    std::lock_guard hold(mutex_);
    patience_ = patience;
}

void CLinkAccessWatch::Observe(LinkAccessProblem problem, const std::string& device) {
    std::lock_guard hold(mutex_);
    // The same problem again keeps its start; any change starts over.
    if (problem == seen_.problem && device == seen_.device) return;
    seen_ = {problem, device};
    since_ = std::chrono::steady_clock::now();
}

LinkAccessReport CLinkAccessWatch::Current() const {
    std::lock_guard hold(mutex_);
    if (seen_.problem == LinkAccessProblem::None || seen_.problem == LinkAccessProblem::KernelTooOld ||
        seen_.problem == LinkAccessProblem::SeveralMatch)
        return seen_;
    // With 1000 ms patience, a problem first seen 400 ms ago still reads as None; it surfaces
    // later without another Observe.
    if (std::chrono::steady_clock::now() - since_ < patience_) return {};
    return seen_;
}
