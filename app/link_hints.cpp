#include "app/link_hints.h"

#include <filesystem>

#include "app/ui_texts.h"
#include "link/device_base.h"

UdevRuleState FindUdevRuleIn(const std::vector<std::string>& directories) {
    UdevRuleState state;
    // Set even when no directory holds the rule: an empty installedAt then means that the rule is
    // missing, whereas applies = false means that rules play no part on this system.
    state.applies = true;
    for (const std::string& dir : directories) {
        std::error_code ec;
        const std::filesystem::path rule = std::filesystem::path(dir) / kUdevRuleName;
        // With the error code, a directory that cannot be examined counts as one without the rule,
        // and the search goes on instead of throwing.
        if (std::filesystem::exists(rule, ec)) {
            // The first hit wins, so the order of the directories is the order of precedence.
            state.installedAt = rule.string();
            break;
        }
    }
    return state;
}

// Marking the state as known keeps TakeDue from calling FindUdevRule and overwriting it. Texts
// already handed out are not told again.
void CLinkHints::SetUdevRule(const UdevRuleState& udev) {
    std::lock_guard hold(mutex_);
    udev_ = udev;
    udevKnown_ = true;
}

std::vector<std::string> CLinkHints::TakeDue(const CDeviceBase& links) {
    std::vector<std::string> due;
    if (links.linkUp) return due;
    const std::pair<LinkHintDevice, LinkAccessReport> reports[] = {
        {LinkHintDevice::Adapter, links.HidAccess()},
        {LinkHintDevice::SerialPort, links.UartAccess()},
    };
    std::lock_guard hold(mutex_);
    for (const auto& [device, report] : reports) {
        if (report.problem == LinkAccessProblem::None) continue;
        if (!told_.insert({device, report.problem}).second) continue;
        // Looked up once, and only when a permission is missing.
        if (report.problem == LinkAccessProblem::NoPermission && !udevKnown_) {
            udev_ = FindUdevRule();
            udevKnown_ = true;
        }
        due.push_back(LinkHintText(device, report, udev_));
    }
    return due;
}
