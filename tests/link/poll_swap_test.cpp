// The poll thread against a controller played in process that changes
// under it: swapped for another (of another type at once, or of the same
// identity after a short silence) or restarted into its boot loader by
// itself. The identity is taken only with the identifier of the same
// controller, a replacement is announced as the loss of the one that was
// there (to its type's listener) and the arrival of the other, and a
// controller that only changed its mode is announced again.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "link/device_base.h"
#include "poll_events_fixture.h"

namespace {

using namespace std::chrono_literals;

using Uid = std::array<uint8_t, CDeviceBase::kUidLength>;
const Uid kFirst = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const Uid kSecond = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC};

// Group 0, protocol 1, hardware 0x123, version 2.1.7; type and mode set.
std::array<uint8_t, 10> Reply(uint8_t type, bool bootLoader) {
    return {0x00, type, 0x04, 0x48, static_cast<uint8_t>(bootLoader ? 0xDF : 0xC2), 0x01, 0x07, 0, 0, 0};
}

class ChangingController final : public CDeviceLinkDirect {
public:
    // What it answers from now on; `silentPolls` identify commands first
    // go unanswered.
    void Become(std::array<uint8_t, 10> reply, const Uid& uid, int silentPolls = 0) {
        std::lock_guard hold(mutex_);
        reply_ = reply;
        uid_ = uid;
        silent_ = silentPolls;
    }
    int DirectWrite(uint8_t, uint8_t reg, const uint8_t* data, uint32_t len, uint32_t) override {
        std::lock_guard hold(mutex_);
        pending_ = 0;
        if (reg != kRegCommand || len != 2) return 0;
        if (silent_ > 0) {
            if (data[0] == CmdIdentify) --silent_;
            return 0;
        }
        pending_ = data[0];
        return 1;
    }
    int DirectRead(uint8_t, uint8_t reg, uint8_t* buffer, uint32_t len) override {
        std::lock_guard hold(mutex_);
        const uint8_t command = pending_;
        pending_ = 0;
        if (reg != kRegCommand) return 0;
        if (command == CmdIdentify && len == reply_.size()) std::memcpy(buffer, reply_.data(), len);
        else if (command == CmdReadUid && len == uid_.size()) std::memcpy(buffer, uid_.data(), len);
        else return 0;
        return 1;
    }

private:
    std::mutex mutex_;
    std::array<uint8_t, 10> reply_ = Reply(6, false);
    Uid uid_ = kFirst;
    int silent_ = 0;
    uint8_t pending_ = 0;
};

// Records the presence reports that reach the listener of one type.
struct TypeLog {
    static void Listener(int32_t code, int32_t value, void* context) {
        auto* self = static_cast<TypeLog*>(context);
        if (code == NotifyDeviceOnline) self->reports.push_back(value);
    }
    std::vector<int32_t> reports;  // written on the poll thread only
};

struct SwapRig {
    SwapRig() {
        LinkSettings none;
        none.hidEnabled = none.uartEnabled = none.socketEnabled = false;
        base.Configure(none);
        base.directLink = &controller;
        base.deviceGroupFilter = 0;
        base.pollTiming.pollInterval = 5ms;
        base.pollTiming.missRetry = 2ms;
        base.pollTiming.discoveryRetry = 5ms;
        base.SetGlobalListener(&PollEventLog::Listener, &log);
        base.SetListener(6, &TypeLog::Listener, &type6);
        base.SetListener(3, &TypeLog::Listener, &type3);
        base.StartThreads();
        base.OnLinkState(1, LinkSocket);
    }
    ~SwapRig() { base.running = 0; }

    // Every presence report: the identity at that moment was one
    // controller's (its type and its identifier belong together).
    void ExpectNoMixedIdentity() {
        for (const PollEvent& e : log.Events()) {
            if (e.code != NotifyDeviceOnline || e.value != 1) continue;
            const Uid uid = [&] {
                Uid u{};
                std::copy(e.uid.begin(), e.uid.end(), u.begin());
                return u;
            }();
            EXPECT_TRUE((e.deviceType == 6 && uid == kFirst) || (e.deviceType == 3 && uid == kSecond) ||
                        (e.deviceType == 6 && uid == kSecond))
                << "type " << e.deviceType << " announced with identifier byte " << int(uid[0]);
        }
    }

    ChangingController controller;
    CDeviceBase base;
    PollEventLog log{base};
    TypeLog type6, type3;
};

TEST(PollSwap, AnotherControllerIsTheLossOfTheFirstAndAnArrival) {
    struct Case {
        const char* what;
        uint8_t type;
        int silentPolls;
    };
    const Case cases[] = {
        {"another type answers at once", 3, 0},
        // Silent for fewer polls than the misses that count a loss: only
        // the identifier tells the two apart.
        {"the same identity answers after a short silence", 6, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SwapRig rig;
        ASSERT_TRUE(rig.log.WaitFor(NotifyDeviceOnline, 1));
        rig.controller.Become(Reply(c.type, false), kSecond, c.silentPolls);
        ASSERT_TRUE(rig.log.WaitFor(NotifyDeviceOnline, 1, 2));
        EXPECT_EQ(rig.log.Count(NotifyDeviceOnline, 0), 1);
        EXPECT_EQ(rig.base.Identity().uid, kSecond);
        EXPECT_EQ(rig.base.deviceType.load(), c.type);
        rig.base.running = 0;
        rig.base.pollThread.Stop();
        // The first one's loss went to the listener of its own type.
        ASSERT_GE(rig.type6.reports.size(), 2u);
        EXPECT_EQ(rig.type6.reports[1], 0);
        rig.ExpectNoMixedIdentity();
    }
}

TEST(PollSwap, AControllerThatChangedItsModeByItselfIsAnnouncedAgain) {
    SwapRig rig;
    ASSERT_TRUE(rig.log.WaitFor(NotifyDeviceOnline, 1));
    rig.controller.Become(Reply(6, true), kFirst);
    ASSERT_TRUE(rig.log.WaitFor(NotifyDeviceOnline, 1, 2));
    rig.base.running = 0;
    rig.base.pollThread.Stop();
    EXPECT_EQ(rig.log.Count(NotifyDeviceOnline, 0), 0);
    EXPECT_EQ(rig.base.inBootLoader.load(), 1u);
    EXPECT_EQ(rig.base.Identity().uid, kFirst);
}

}  // namespace
