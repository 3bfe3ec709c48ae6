// The loss of the device is reported once, even when the link going down
// and the poll thread's missed polls find it at the same moment.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "link/device_base.h"
#include "link/device_poll.h"
#include "poll_events_fixture.h"

namespace {

using namespace std::chrono_literals;

// A controller of group 0 that answers identity and identifier, until it
// is told to fall silent.
class CSilencingController final : public CDeviceLinkDirect {
public:
    int DirectRead(uint8_t, uint8_t reg, uint8_t* buffer, uint32_t len) override {
        if (silent || reg != 0) return 0;
        std::memset(buffer, 0, len);
        if (len == kIdentityReplyLength) buffer[1] = 6;  // a type-6 device, application 0.0.0
        return 1;
    }
    int DirectWrite(uint8_t, uint8_t, const uint8_t*, uint32_t, uint32_t) override { return silent ? 0 : 1; }
    std::atomic<bool> silent{false};
};

// Holds the first loss report for a while, so that a second reporter that
// found the device online too would come in meanwhile.
class CLossRaceBase final : public CDeviceBase {
public:
    ~CLossRaceBase() override {
        // The poll thread calls SetDeviceOnline, which is ours: end it while
        // this object is whole.
        running = 0;
        pollThread.Stop();
    }
    void SetDeviceOnline(int online) override {
        if (!online) {
            std::unique_lock hold(mutex_);
            if (++lossReports == 1) {
                changed_.wait_for(hold, kHold, [&] { return lossReports > 1; });
            } else {
                changed_.notify_all();
            }
        }
        CDeviceBase::SetDeviceOnline(online);
    }

    static constexpr auto kHold = 1000ms;
    std::atomic<int> lossReports{0};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

TEST(DeviceLoss, LinkDownAndMissedPollsReportTheLossOnce) {
    CSilencingController controller;
    CLossRaceBase base;
    PollEventLog log(base);
    LinkSettings links;
    links.hidEnabled = links.uartEnabled = links.socketEnabled = false;
    base.Configure(links);
    base.directLink = &controller;
    base.SetGlobalListener(&PollEventLog::Listener, &log);
    // Two missed polls right after discovery count as a loss.
    base.missLimit = 1;
    base.StartThreads();
    ASSERT_EQ(base.OnLinkState(1, LinkSocket), 1);
    ASSERT_TRUE(log.WaitFor(NotifyDeviceOnline, 1));

    // The controller falls silent just as the link goes down: the poll
    // thread counts its misses (about 50 ms) while the link's report of
    // the loss is still under way.
    controller.silent = true;
    EXPECT_EQ(base.OnLinkState(0, LinkSocket), 1);
    // Let the poll thread pass its check after the hold.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(base.lossReports, 1);
    EXPECT_EQ(log.Count(NotifyDeviceOnline, 0), 1);
    EXPECT_EQ(base.deviceType.load(), CDeviceBase::kNoDevice);
}

}  // namespace
