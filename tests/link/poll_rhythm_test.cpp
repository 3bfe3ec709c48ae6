// The poll thread's rhythm against a controller played in process: the
// pauses after a failed discovery (50 ms), between two polls (100 ms) and
// after a missed poll (25 ms), the misses after which a device counts as
// lost (10, and 20 right after it appeared), and the settle delays of the
// two commands. The numbers are written here as the protocol gives them,
// and checked against the transactions that reach the bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "link/device_base.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One identify command that reached the bus, and whether it was answered.
struct Attempt {
    Clock::time_point at;
    bool answered;
};

// A controller that answers the identify command on the attempts a test
// names, the identifier read always, and records every command it gets.
class ScriptedController final : public CDeviceLinkDirect {
public:
    // answers(n): whether identify attempt n (from 0) is answered.
    explicit ScriptedController(std::function<bool(int)> answers) : answers_(std::move(answers)) {}

    int DirectWrite(uint8_t, uint8_t reg, const uint8_t* data, uint32_t len, uint32_t settleDelayMs) override {
        std::lock_guard hold(mutex_);
        if (reg != kRegCommand || len != 2) return 0;
        settles_.push_back({data[0], settleDelayMs});
        if (data[0] == 0x04 && data[1] == 0xFB) {
            const bool answered = answers_(static_cast<int>(attempts_.size()));
            attempts_.push_back({Clock::now(), answered});
            pending_ = answered ? 0x04 : 0;
            return answered ? 1 : 0;
        }
        pending_ = data[0] == 0x05 && data[1] == 0xFA ? 0x05 : 0;
        return pending_ ? 1 : 0;
    }

    int DirectRead(uint8_t, uint8_t reg, uint8_t* buffer, uint32_t len) override {
        std::lock_guard hold(mutex_);
        if (reg != kRegCommand) return 0;
        // Group 0, type 6, protocol 1, hardware 0x123, version 2.1.7.
        static const uint8_t kIdentity[10] = {0x00, 0x06, 0x04, 0x48, 0xC2, 0x01, 0x07, 0, 0, 0};
        static const uint8_t kUid[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        const uint8_t command = pending_;
        pending_ = 0;
        if (command == 0x04 && len == 10) std::memcpy(buffer, kIdentity, len);
        else if (command == 0x05 && len == 12) std::memcpy(buffer, kUid, len);
        else return 0;
        return 1;
    }

    std::vector<Attempt> Attempts() {
        std::lock_guard hold(mutex_);
        return attempts_;
    }
    size_t AttemptCount() {
        std::lock_guard hold(mutex_);
        return attempts_.size();
    }
    // The settle delay each command was written with: (operation, ms).
    std::vector<std::pair<uint8_t, uint32_t>> Settles() {
        std::lock_guard hold(mutex_);
        return settles_;
    }

private:
    std::function<bool(int)> answers_;
    std::mutex mutex_;
    std::vector<Attempt> attempts_;
    std::vector<std::pair<uint8_t, uint32_t>> settles_;
    uint8_t pending_ = 0;
};

// Presence reports with the number of identify attempts made by then.
class PresenceLog {
public:
    explicit PresenceLog(ScriptedController& controller) : controller_(controller) {}
    static void Listener(int32_t code, int32_t value, void* context) {
        auto* self = static_cast<PresenceLog*>(context);
        if (code != NotifyDeviceOnline) return;
        std::lock_guard hold(self->mutex_);
        self->reports_.push_back({value, self->controller_.AttemptCount()});
        self->changed_.notify_all();
    }
    // Waits (bounded) for the report `online`; the attempts made by then.
    bool WaitFor(int32_t online, size_t* attempts) {
        std::unique_lock hold(mutex_);
        return changed_.wait_for(hold, 20s, [&] {
            for (const auto& [value, n] : reports_)
                if (value == online) {
                    *attempts = n;
                    return true;
                }
            return false;
        });
    }

private:
    ScriptedController& controller_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<int32_t, size_t>> reports_;
};

// The multiplexer with no link of its own: the controller sits behind the
// in-process link, and the link is declared up as a link thread would.
struct PollRig {
    explicit PollRig(std::function<bool(int)> answers) : controller(std::move(answers)), log(controller) {
        LinkSettings none;
        none.hidEnabled = none.uartEnabled = none.socketEnabled = false;
        base.Configure(none);
        base.directLink = &controller;
        base.deviceGroupFilter = 0;
        base.SetGlobalListener(&PresenceLog::Listener, &log);
        base.StartThreads();
        base.OnLinkState(1, LinkSocket);
    }
    ~PollRig() { base.running = 0; }

    ScriptedController controller;
    PresenceLog log;
    CDeviceBase base;
};

// The gaps between identify attempts first..last (inclusive of both ends).
std::vector<double> GapsMs(const std::vector<Attempt>& attempts, size_t first, size_t last) {
    std::vector<double> gaps;
    for (size_t i = first + 1; i <= last && i < attempts.size(); ++i)
        gaps.push_back(std::chrono::duration<double, std::milli>(attempts[i].at - attempts[i - 1].at).count());
    return gaps;
}

// Both time stamps of a gap are taken on the poll thread itself, which
// waits out the pause between them: no gap is shorter than the pause (the
// delay waits at least that long), however loaded the machine. Load only
// adds to a gap, so the shortest gap, the pause plus the least of its
// wake-up delays, is the one held to the pause from above too: a pause of
// half or twice the value falls outside, and a late wake-up would have to
// strike every one of the gaps to break the bound.
void ExpectPause(std::vector<double> gaps, double pauseMs, const char* what) {
    ASSERT_GE(gaps.size(), 3u) << what;
    const double shortest = *std::min_element(gaps.begin(), gaps.end());
    // 1 ms of clock granularity between the two time stamps.
    EXPECT_GE(shortest, pauseMs - 1) << what;
    EXPECT_LT(shortest, pauseMs * 1.9) << what;
}

TEST(PollRhythm, PausesAndMissLimitAfterSomePolls) {
    // Attempts 0..4: nobody answers. 5: found. 6..11: answered polls.
    // From 12 on: silent.
    PollRig rig([](int n) { return n >= 5 && n <= 11; });
    size_t atOnline = 0, atLost = 0;
    ASSERT_TRUE(rig.log.WaitFor(1, &atOnline));
    ASSERT_TRUE(rig.log.WaitFor(0, &atLost));
    const std::vector<Attempt> attempts = rig.controller.Attempts();
    rig.base.running = 0;

    // Announced after the one accepted identity reply and the identifier.
    EXPECT_EQ(atOnline, 6u);
    ExpectPause(GapsMs(attempts, 0, 5), 50, "after a failed discovery");
    ExpectPause(GapsMs(attempts, 6, 12), 100, "between two polls");
    ExpectPause(GapsMs(attempts, 12, 21), 25, "after a missed poll");
    // Lost at the 10th miss in a row, not one earlier or later.
    EXPECT_EQ(atLost, 12u + 10u);
    ASSERT_GT(attempts.size(), 21u);
    for (size_t i = 12; i < 22; ++i) EXPECT_FALSE(attempts[i].answered) << i;
}

TEST(PollRhythm, FirstGraceIsTwentyMisses) {
    // Found at attempt 0, silent from its first poll on.
    PollRig rig([](int n) { return n == 0; });
    size_t atLost = 0;
    ASSERT_TRUE(rig.log.WaitFor(0, &atLost));
    const std::vector<Attempt> attempts = rig.controller.Attempts();
    rig.base.running = 0;
    EXPECT_EQ(atLost, 1u + 20u);
    ExpectPause(GapsMs(attempts, 1, 20), 25, "after a missed poll");
}

TEST(PollRhythm, SettleDelaysOfTheCommands) {
    PollRig rig([](int n) { return n == 0; });
    size_t atOnline = 0;
    ASSERT_TRUE(rig.log.WaitFor(1, &atOnline));
    const auto settles = rig.controller.Settles();
    rig.base.running = 0;
    ASSERT_GE(settles.size(), 2u);
    // Identify without a settle delay; the identifier read gives the
    // controller 3 ms to fetch it.
    EXPECT_EQ(settles[0], (std::pair<uint8_t, uint32_t>{0x04, 0}));
    EXPECT_EQ(settles[1], (std::pair<uint8_t, uint32_t>{0x05, 3}));
}

}  // namespace
