// Why a link cannot use a device that is plugged in. The links remember
// what their last attempts ran into; the front ends ask and tell the user,
// once per cause, with the fix.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

enum class LinkAccessProblem {
    None,
    NoPermission,  // the device is there, but this user may not open it
    HeldByOther,   // another program has the device open
    KernelTooOld,  // the system lacks the requests the device needs
    // The adapter selector names more than one device (two adapters with
    // one serial number): none is used, since taking either would be a
    // guess at which controller gets written. `device` lists them.
    SeveralMatch,
};

struct LinkAccessReport {
    LinkAccessProblem problem = LinkAccessProblem::None;
    // The device as the system names it (a node path), for the user.
    std::string device;
    bool operator==(const LinkAccessReport&) const = default;
};

// How long a problem that may clear by itself must last before it counts.
// Right after plug-in udev applies its rule a moment after the node
// appears, so the first opens may be refused; and a serial port may be
// probed briefly by another program. Both are over well within a second.
constexpr std::chrono::milliseconds kLinkAccessPatience{1000};

// The problem of a link's attempts, as a front end may tell it. Thread-safe:
// the link's thread observes, any thread asks.
class CLinkAccessWatch {
public:
    void SetPatience(std::chrono::milliseconds patience);
    // The outcome of one attempt to find and open the device: None when it
    // opened or when there was nothing to open.
    void Observe(LinkAccessProblem problem, const std::string& device = {});
    // The problem once it has lasted the patience without a break (a
    // missing kernel feature and a selector naming several devices at
    // once: neither clears by itself); None otherwise.
    LinkAccessReport Current() const;

private:
    mutable std::mutex mutex_;
    std::chrono::milliseconds patience_ = kLinkAccessPatience;
    LinkAccessReport seen_;
    std::chrono::steady_clock::time_point since_{};
};
