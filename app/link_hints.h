// What the user is told when the adapter or its serial port is plugged in
// but cannot be used: no permission, another program holds it, or the
// kernel lacks what the adapter needs. Each cause once, with its fix, in
// the window's language. The window shows the texts as messages,
// tarvel-cli writes them to standard error.
#pragma once

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "link/link_access.h"

class CDeviceBase;

enum class LinkHintDevice { Adapter, SerialPort };

// How often the front ends ask: a cause is told within this time of the
// links finding it.
constexpr std::chrono::milliseconds kLinkHintCheckInterval{500};

// Whether the user's access comes from a udev rule on this system, and
// where the installed rule is (empty: not installed, as after a build from
// source).
struct UdevRuleState {
    bool applies = false;
    std::string installedAt;
};

// The rule's file name, as the package installs it and the source tree
// keeps it (packaging/udev/).
constexpr const char* kUdevRuleName = "70-tarvel.rules";

// The first of `directories` that holds the rule.
UdevRuleState FindUdevRuleIn(const std::vector<std::string>& directories);
// This system's: the udev rule directories on Linux; not applicable
// elsewhere (app/os/udev_rule_<os>.cpp).
UdevRuleState FindUdevRule();

// The text for one cause is LinkHintText (app/ui_texts.h).

// Remembers what was told, so that each cause of each device is told once
// per run. Thread-safe.
class CLinkHints {
public:
    // The texts due now: the causes the links report, not told before. None
    // while a link is up: a hint explains why the adapter is not
    // connected, and with a link carrying the transactions there is
    // nothing to mend.
    std::vector<std::string> TakeDue(const CDeviceBase& links);
    // Replaces the look-up of the udev rule (tests).
    void SetUdevRule(const UdevRuleState& udev);

private:
    std::mutex mutex_;
    std::set<std::pair<LinkHintDevice, LinkAccessProblem>> told_;
    bool udevKnown_ = false;
    UdevRuleState udev_;
};
