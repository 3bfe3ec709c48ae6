// Discovery, polling and loss of a device over the socket link, against the
// real simulated controller.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/device_base.h"
#include "poll_devsim_fixture.h"
#include "poll_events_fixture.h"

namespace {

// Long enough for dozens of polls: a device that is not announced by then
// never will be.
constexpr auto kQuietWindow = std::chrono::milliseconds(800);

// Fields set right after a notification returns need a moment to be seen.
template <typename Pred>
bool Eventually(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class PollOverSocket : public ::testing::Test {
protected:
    // Starts the simulated controller with args and a multiplexer that
    // accepts only group 0, as the main window configures it.
    void Run(const std::vector<std::string>& args, uint16_t groupFilter = 0) {
        ASSERT_TRUE(sim.StartTcp(args)) << sim.Error();
        LinkSettings settings;
        settings.hidEnabled = false;
        settings.uartEnabled = false;
        settings.linkServicePort = sim.Port();
        base = std::make_unique<CDeviceBase>();
        log = std::make_unique<PollEventLog>(*base);
        base->deviceGroupFilter = groupFilter;
        base->SetGlobalListener(&PollEventLog::Listener, log.get());
        base->Configure(settings);
        base->StartThreads();
    }

    void TearDown() override {
        base.reset();
        sim.Stop();
    }

    DevsimService sim;
    std::unique_ptr<CDeviceBase> base;
    std::unique_ptr<PollEventLog> log;
};

const std::vector<uint8_t> kUid = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67};
const char* kUidText = "10325476 98BADCFE 01234567";

TEST_F(PollOverSocket, AnnouncesTheDeviceWithItsIdentityAndIdentifier) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        uint16_t type, hw;
        uint8_t major, minor, patch;
        uint32_t boot;
    };
    const Case cases[] = {
        {"application", {"--type", "6", "--hw", "0x123", "--app-version", "2.1.7"}, 6, 0x123, 2, 1, 7, 0},
        {"boot loader", {"--type", "3", "--hw", "4095", "--boot", "--loader-version", "1.2"}, 3, 0xFFF, 1, 2, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--uid", kUidText});
        Run(args);
        ASSERT_TRUE(log->WaitFor(NotifyDeviceOnline, 1));
        const std::vector<PollEvent> events = log->Events();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].code, NotifyLinkState);
        EXPECT_EQ(events[0].value, 1);
        EXPECT_EQ(events[0].linkKind, LinkSocket);
        const PollEvent& online = events[1];
        EXPECT_EQ(online.deviceType, c.type);
        EXPECT_EQ(online.hardwareVersion, c.hw);
        EXPECT_EQ(online.major, c.major);
        EXPECT_EQ(online.minor, c.minor);
        EXPECT_EQ(online.patch, c.patch);
        EXPECT_EQ(online.inBootLoader, c.boot);
        EXPECT_EQ(online.uid, kUid);
        TearDown();
    }
}

TEST_F(PollOverSocket, DeviceThatStopsAnsweringIsLostAfterTheMisses) {
    struct Case {
        const char* what;
        std::vector<std::string> fault;
        uint32_t minMisses;
        uint32_t maxMisses;
    };
    const Case cases[] = {
        // Silent from the moment the device is announced.
        {"right after discovery: first grace of twice the limit", {"--stop-after-uid", "1"}, 20, 21},
        // Discovery is 4 transactions, each poll 2: silent after some polls.
        {"after some polls: the limit", {"--stop-after", "30"}, 10, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Run(c.fault);
        ASSERT_TRUE(log->WaitFor(NotifyDeviceOnline, 1));
        ASSERT_TRUE(log->WaitFor(NotifyDeviceOnline, 0));
        const std::vector<PollEvent> events = log->Events();
        const PollEvent& lost = events.back();
        EXPECT_EQ(lost.code, NotifyDeviceOnline);
        // Each missed poll is one failed command write; a stray late reply
        // before the stop can add one.
        EXPECT_GE(lost.failuresInRow, c.minMisses);
        EXPECT_LE(lost.failuresInRow, c.maxMisses);
        // The loss still reaches the listener of the lost type; after it there is no device.
        EXPECT_EQ(lost.deviceType, 3);
        EXPECT_TRUE(Eventually([&] { return base->deviceType == CDeviceBase::kNoDevice; }));
        EXPECT_EQ(base->deviceOnline.load(), 0u);
        EXPECT_EQ(base->linkUp.load(), 1u) << "the link itself stays up";
        TearDown();
    }
}

TEST_F(PollOverSocket, DeviceThatLeavesTheBusIsFoundAgain) {
    Run({"--leave-after", "10", "--leave-for", "1500"});
    ASSERT_TRUE(log->WaitFor(NotifyDeviceOnline, 1));
    ASSERT_TRUE(log->WaitFor(NotifyDeviceOnline, 0));
    ASSERT_TRUE(log->WaitFor(NotifyDeviceOnline, 1, 2));
    EXPECT_EQ(log->Codes(), (std::vector<std::string>{"0:1", "1:1", "1:0", "1:1"}));
}

TEST_F(PollOverSocket, DroppedRepliesAloneDoNotLoseTheDevice) {
    // Every 5th reply is lost: misses never come ten in a row.
    Run({"--drop-every", "5"});
    ASSERT_TRUE(log->WaitFor(NotifyDeviceOnline, 1));
    std::this_thread::sleep_for(kQuietWindow);
    EXPECT_EQ(log->Count(NotifyDeviceOnline, 0), 0);
    EXPECT_EQ(base->deviceOnline.load(), 1u);
}

TEST_F(PollOverSocket, DevicesThatAreNotAnnounced) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        uint16_t filter;
        uint16_t typeAfter;  // deviceType once the replies were seen
    };
    const Case cases[] = {
        {"another group is ignored and changes no field", {"--group", "2", "--type", "6"}, 0, CDeviceBase::kNoDevice},
        // A reply is taken only with the identifier of the same controller.
        {"no identifier reply", {"--no-uid-reply", "--type", "6"}, 0, CDeviceBase::kNoDevice},
        {"group 1 without loader protocol 1: fields taken, not announced",
         {"--group", "1", "--loader-protocol", "2", "--type", "6"}, 256, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string trace = TestTempPath("trace");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--trace", trace});
        Run(args, c.filter);
        ASSERT_TRUE(log->WaitFor(NotifyLinkState, 1));
        std::this_thread::sleep_for(kQuietWindow);
        EXPECT_EQ(log->Count(NotifyDeviceOnline, 1), 0);
        EXPECT_EQ(base->deviceOnline.load(), 0u);
        EXPECT_EQ(base->deviceType.load(), c.typeAfter);
        TearDown();
        // The controller was asked again and again, not just once.
        std::ifstream in(trace);
        int identifies = 0;
        for (std::string line; std::getline(in, line);) identifies += line.find("[04 FB]") != std::string::npos;
        EXPECT_GE(identifies, 3);
    }
}

TEST_F(PollOverSocket, FlagAChangesAreReportedBothWays) {
    // Flag A flips after every 3rd identity reply.
    Run({"--toggle-flag-a", "3"});
    ASSERT_TRUE(log->WaitFor(NotifyFlagA, 1, 2));
    std::vector<uint32_t> flags;
    for (const PollEvent& e : log->Events())
        if (e.code == NotifyFlagA) flags.push_back(e.flagA);
    ASSERT_GE(flags.size(), 2u);
    EXPECT_EQ(flags[0], 1u);
    EXPECT_EQ(flags[1], 0u) << "the drop back to 0 is reported too, with value 1";
}

TEST_F(PollOverSocket, LinkLostWhileOnlineReportsLinkThenDevice) {
    Run({"--type", "3"});
    ASSERT_TRUE(log->WaitFor(NotifyDeviceOnline, 1));
    sim.Kill();
    ASSERT_TRUE(log->WaitFor(NotifyDeviceOnline, 0));
    // The killed service's connection can close before its listening
    // socket does: the link's immediate retry may then be accepted by the
    // dying listener and reset at once. Such a brief link is reported
    // truthfully ("0:1" then "0:0"); it never brings the device back, and
    // once the process is gone the link stays down.
    EXPECT_TRUE(Eventually([&] { return base->linkUp.load() == 0 && log->Codes().size() % 2 == 0; }));
    const auto codes = log->Codes();
    ASSERT_GE(codes.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(codes.begin(), codes.begin() + 4),
              (std::vector<std::string>{"0:1", "1:1", "0:0", "1:0"}));
    for (size_t i = 4; i < codes.size(); ++i) {
        EXPECT_EQ(codes[i], i % 2 == 0 ? "0:1" : "0:0") << "event " << i << " after the loss";
    }
    EXPECT_EQ(base->linkUp.load(), 0u);
    EXPECT_EQ(base->linkKind.load(), LinkSocket);
    EXPECT_TRUE(Eventually([&] { return base->deviceType == CDeviceBase::kNoDevice; }));
    uint8_t buf[2];
    EXPECT_EQ(base->LinkRead(1, buf, 2), 0);
}

TEST_F(PollOverSocket, ServiceBackAfterALostLinkFindsTheDeviceAgain) {
    Run({"--hangup-after", "40"});
    ASSERT_TRUE(log->WaitFor(NotifyDeviceOnline, 1));
    ASSERT_TRUE(log->WaitFor(NotifyLinkState, 0));
    ASSERT_TRUE(log->WaitFor(NotifyDeviceOnline, 1, 2));
    const auto codes = log->Codes();
    ASSERT_GE(codes.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(codes.begin(), codes.begin() + 5),
              (std::vector<std::string>{"0:1", "1:1", "0:0", "1:0", "0:1"}));
}

TEST_F(PollOverSocket, ShutdownIsPromptInEveryState) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int32_t waitCode, waitValue;
    };
    const Case cases[] = {
        {"polling a device", {}, NotifyDeviceOnline, 1},
        {"device silent, counting misses", {"--stop-after-uid", "1"}, NotifyDeviceOnline, 1},
        {"replies held back past the time-out", {"--delay-ms", "500"}, NotifyLinkState, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Run(c.args);
        ASSERT_TRUE(log->WaitFor(c.waitCode, c.waitValue));
        const auto start = std::chrono::steady_clock::now();
        base.reset();
        // Generous: only a hang (a wait nobody wakes) would take this long.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        TearDown();
    }
}

}  // namespace
