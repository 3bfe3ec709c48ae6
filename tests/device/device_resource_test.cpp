#include "device/device_resource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "fake_controller_fixture.h"

namespace {

using namespace std::chrono_literals;

ResourceTiming FastTiming() {
    ResourceTiming t;
    t.startDelay = 1ms;
    t.leavePause = 5ms;
    t.windowInfoRetry = 2ms;
    t.transferRetry = 1ms;
    t.afterClose = 1ms;
    t.readyTimeout = 2s;
    t.afterSuccess = 1ms;
    return t;
}

// A type-3 device behind a fake bus, with the worker wired as the window
// wires it. Online() announces the device, which resumes the worker.
struct Rig {
    explicit Rig(const ResourceTiming& timing = FastTiming()) {
        writer.SetTiming(timing);
        FirmwareTiming firmware;
        firmware.leavePause = 1ms;
        bus.Loader().SetTiming(firmware);
        writer.SetDeviceLink(&bus);
        writer.SetListener(&CDeviceResource::OnDeviceEvent, &writer);
        bus.SetGlobalListener(&EventLog::Listener, &log);
        bus.Present(CDeviceResource::kDeviceType);
    }
    ~Rig() { writer.Stop(); }
    void Online() { bus.SetDeviceOnline(1); }

    // Hands the image over and waits for the end of the sequence; its value.
    int Write(const std::vector<uint8_t>& image, std::chrono::seconds timeout = 20s) {
        EXPECT_EQ(writer.SetImage(image.data(), static_cast<uint32_t>(image.size())), 1);
        EXPECT_TRUE(log.WaitFor(NotifyResourceEnd, -1, timeout));
        const auto ends = log.Values(NotifyResourceEnd);
        return ends.empty() ? -1 : ends.back();
    }

    // The writes of registers 1 and 2 as a compact trace: "W" opens a
    // window, "A<n>" sets an address, "D" sends a block.
    std::string Trace() {
        std::string out;
        for (const Txn& t : dev.Transcript()) {
            if (!t.write || !t.ok) continue;
            if (t.reg == 1 && t.bytes[0] == 0x02) out += "W ";
            if (t.reg == 1 && t.bytes[0] == 0x03)
                out += "A" + std::to_string(t.bytes[2] | (t.bytes[3] << 8) | (t.bytes[4] << 16)) + " ";
            if (t.reg == 2) out += "D ";
        }
        return out;
    }

    FakeResourceDevice dev;
    FakeBus bus{dev};
    EventLog log;
    CDeviceResource writer;
};

// The image padded with 0xFF to whole blocks: what the device must hold.
std::vector<uint8_t> Padded(std::vector<uint8_t> image) {
    image.resize((image.size() + 31) / 32 * 32, 0xFF);
    return image;
}

class ResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        rig.Online();
        ASSERT_TRUE(rig.log.WaitFor(NotifyResourceQuery));
    }
    int Write(const std::vector<uint8_t>& image) { return rig.Write(image); }

    Rig rig;
    FakeResourceDevice& dev = rig.dev;
    FakeBus& bus = rig.bus;
    EventLog& log = rig.log;
    CDeviceResource& res = rig.writer;
};

TEST_F(ResourceTest, StatusByteIsReadWhenTheDeviceComesOnline) {
    EXPECT_EQ(res.StatusByte(), 0x5A);
    EXPECT_FALSE(res.QueryRequested());
    EXPECT_EQ(log.Values(NotifyResourceQuery), std::vector<int32_t>{0});
}

TEST(ResourceWriteTest, WindowsBlocksAndProgress) {
    struct Case {
        uint32_t imageLength;
        uint16_t window;
        const char* trace;
        std::vector<int32_t> progress;
    };
    const Case cases[] = {
        {100, 4096, "A0 W A0 D A32 D A64 D A96 D ", {32, 64, 96, 100}},
        // The first window takes two blocks (64 >= 40); the second starts at 64.
        {100, 40, "A0 W A0 D A32 D A64 W A64 D A96 D ", {32, 64, 96, 100}},
        // A window of 33 bytes still covers two whole blocks.
        {100, 33, "A0 W A0 D A32 D A64 W A64 D A96 D ", {32, 64, 96, 100}},
        {64, 32, "A0 W A0 D A32 W A32 D ", {50, 100}},
        {1, 4096, "A0 W A0 D ", {100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.imageLength) + " bytes, window " + std::to_string(c.window));
        Rig rig;
        rig.dev.windowSize = c.window;
        rig.Online();
        const auto image = PatternImage(c.imageLength);
        EXPECT_EQ(rig.Write(image), 1);
        EXPECT_EQ(rig.log.Values(NotifyResourceBegin), std::vector<int32_t>{0});
        EXPECT_EQ(rig.log.Values(NotifyResourceProgress), c.progress);
        EXPECT_EQ(rig.Trace(), c.trace);
        // The device's copy is the image, the rest of the last block 0xFF.
        EXPECT_EQ(rig.dev.store, Padded(image));
        EXPECT_EQ(rig.dev.closeCount, 1);
    }
}

// The device stays busy for three reads after each window command and each
// block, and takes no write of its registers meanwhile: the writer reads
// the busy state until it clears before it sends anything else.
TEST(ResourceWriteTest, EveryStepWaitsUntilTheDeviceIsIdle) {
    Rig rig;
    rig.dev.windowSize = 40;
    rig.dev.busyReadsPerStep = 3;
    rig.Online();
    ASSERT_EQ(rig.Write(PatternImage(100)), 1);
    EXPECT_EQ(rig.dev.busyRefusals.load(), 0);
    // Registers 1 and 2 in order, refused writes too ("!"): "b" a busy read
    // answered busy, "i" one answered idle.
    std::string trace;
    for (const Txn& t : rig.dev.Transcript()) {
        if (t.reg != 1 && t.reg != 2) continue;
        if (!t.write) {
            if (t.bytes.size() == 1) trace += t.bytes[0] & 1 ? "b " : "i ";
            continue;
        }
        if (!t.ok) trace += "!";
        if (t.reg == 2) trace += "D ";
        else if (t.bytes[0] == 0x02) trace += "W ";
        else trace += "A" + std::to_string(t.bytes[2] | (t.bytes[3] << 8) | (t.bytes[4] << 16)) + " ";
    }
    const std::string idle = "b b b i ";
    EXPECT_EQ(trace, "A0 W " + idle + "A0 D " + idle + "A32 D " + idle + "A64 W " + idle + "A64 D " + idle + "A96 D " +
                         idle);
}

TEST_F(ResourceTest, AddressesAreTwentyFourBitsLowByteFirst) {
    dev.windowSize = 0xFFFF;
    const auto image = PatternImage(0x10020);
    ASSERT_EQ(Write(image), 1);
    const auto addresses = dev.Writes(1, 0x03);
    ASSERT_FALSE(addresses.empty());
    EXPECT_EQ(addresses.back(), (std::vector<uint8_t>{0x03, 0xFC, 0x00, 0x00, 0x01}));
    EXPECT_EQ(dev.store, image);
}

TEST_F(ResourceTest, ProgressIsTruncated) {
    const auto image = PatternImage(10000);
    ASSERT_EQ(Write(image), 1);
    const auto progress = log.Values(NotifyResourceProgress);
    ASSERT_EQ(progress.size(), 313u);
    EXPECT_EQ(std::vector<int32_t>(progress.begin(), progress.begin() + 4), (std::vector<int32_t>{0, 0, 0, 1}));
    EXPECT_EQ(progress.back(), 100);
    EXPECT_EQ(dev.store, Padded(image));
}

// Each step's attempts, stated as the device allows them and counted on the
// bus, with the settle delay of every attempt: one refusal fewer than the
// budget is ridden out, the whole budget ends the write.
TEST(ResourceWriteTest, RetriesOfEachStep) {
    struct Case {
        const char* what;
        bool write;
        uint8_t reg;
        int firstByte;
        uint32_t len;  // reads: the length refused
        int refusals;
        int result;
        size_t attempts;  // transactions of the step when the budget is used up
        uint32_t settleMs;
        int busyReadsPerStep = 1;  // how long the device is busy after a step
    };
    const Case cases[] = {
        {"set address accepted on the 100th attempt", true, 1, 0x03, 0, 99, 1, 0, 0},
        {"set address refused 100 times", true, 1, 0x03, 0, 100, 0, 100, 0},
        {"window command accepted on the 199th attempt", true, 1, 0x02, 0, 198, 1, 0, 3},
        {"window command refused 199 times", true, 1, 0x02, 0, 199, 0, 199, 3},
        {"block accepted on the 199th attempt", true, 2, -1, 0, 198, 1, 0, 0},
        {"block refused 199 times", true, 2, -1, 0, 199, 0, 199, 0},
        {"window information on the 4th attempt", false, 1, -1, 11, 3, 1, 0, 0},
        {"window information never", false, 1, -1, 11, 4, 0, 4, 0},
        // A busy state that cannot be read counts as ready after 100 tries
        // (by then the device is ready).
        {"busy state unread 100 times", false, 1, -1, 1, 100, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.dev.busyReadsPerStep = c.busyReadsPerStep;
        rig.dev.Refuse(c.write, c.reg, c.refusals, c.firstByte, c.len);
        rig.Online();
        const auto image = PatternImage(40);
        EXPECT_EQ(rig.Write(image), c.result);
        // The closing command goes out whatever the result.
        EXPECT_EQ(rig.dev.closeCount, 1);
        if (c.result) {
            EXPECT_EQ(rig.dev.store, Padded(image));
        }
        if (c.write) {
            const auto attempts = rig.dev.WriteAttempts(c.reg, c.firstByte);
            if (c.attempts) EXPECT_EQ(attempts.size(), c.attempts);
            for (const Txn& t : attempts) EXPECT_EQ(t.settleMs, c.settleMs);
        } else if (c.attempts) {
            EXPECT_EQ(rig.dev.CountReads(c.reg, c.len), static_cast<int>(c.attempts));
        }
        EXPECT_EQ(rig.dev.SettleRefusals(), 0);
    }
}

TEST(ResourceWriteTest, SettleDelaysOfTheWindowAndTheClose) {
    Rig rig;
    rig.Online();
    ASSERT_EQ(rig.Write(PatternImage(100)), 1);
    for (const Txn& t : rig.dev.WriteAttempts(1, 0x02)) EXPECT_EQ(t.settleMs, 3u);
    for (const Txn& t : rig.dev.WriteAttempts(1, 0x03)) EXPECT_EQ(t.settleMs, 0u);
    for (const Txn& t : rig.dev.WriteAttempts(2)) EXPECT_EQ(t.settleMs, 0u);
    const auto close = rig.dev.WriteAttempts(kRegCommand, CmdCloseResource);
    ASSERT_EQ(close.size(), 1u);
    EXPECT_EQ(close[0].settleMs, 20u);
}

// The pauses after a refused step fall between its attempts.
TEST(ResourceWriteTest, PausesBetweenRetries) {
    ResourceTiming timing = FastTiming();
    timing.windowInfoRetry = 7ms;
    timing.transferRetry = 3ms;
    struct Case {
        const char* what;
        bool write;
        uint8_t reg;
        int firstByte;
        uint32_t len;
        double atLeastMs;
    };
    const Case cases[] = {
        {"window information", false, 1, -1, 11, 7},
        {"window command", true, 1, 0x02, 0, 3},
        {"block", true, 2, -1, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(timing);
        rig.dev.Refuse(c.write, c.reg, 3, c.firstByte, c.len);
        rig.Online();
        ASSERT_EQ(rig.Write(PatternImage(40)), 1);
        std::vector<Txn> txns;
        for (const Txn& t : rig.dev.Transcript())
            if (t.write == c.write && t.reg == c.reg && (c.firstByte < 0 || t.bytes[0] == c.firstByte) &&
                (c.write || t.bytes.size() == c.len))
                txns.push_back(t);
        ASSERT_GE(txns.size(), 4u);
        for (size_t i = 1; i < 4; ++i) {
            const double gap = std::chrono::duration<double, std::milli>(txns[i].at - txns[i - 1].at).count();
            EXPECT_GE(gap, c.atLeastMs);
        }
    }
}

TEST(ResourceTimingTest, DefaultsAreTheDevicesWaits) {
    const ResourceTiming t;
    EXPECT_EQ(t.startDelay, 3000ms);
    EXPECT_EQ(t.leavePause, 1500ms);
    EXPECT_EQ(t.windowInfoRetry, 500ms);
    EXPECT_EQ(t.transferRetry, 10ms);
    EXPECT_EQ(t.afterClose, 1500ms);
    EXPECT_EQ(t.cycle, 1ms);
    EXPECT_EQ(t.afterSuccess, 20ms);
    // Ours: how long a request waits for its device's application, and the
    // pause that lets the set-address attempts ride out a short link drop.
    EXPECT_EQ(t.applicationBound, 15s);
    EXPECT_EQ(t.addressRetry, 5ms);
}

// The identity polling waits for the bus while the image goes out: no
// identify command reaches the device between the first and the last
// transaction of the transfer.
TEST(ResourceWriteTest, NoIdentityPollWhileTheWriteHoldsTheBus) {
    Rig rig;
    // Long enough for several poll intervals of 100 ms.
    rig.dev.transactionMicros = 1000;
    rig.bus.missLimit = 0xFFFFFFFF;
    rig.bus.pollThread.Start([&] { rig.bus.PollThread(); });
    rig.Online();
    ASSERT_EQ(rig.Write(PatternImage(4000)), 1);
    rig.bus.running = 0;
    rig.bus.pollThread.Stop();
    const auto txns = rig.dev.Transcript();
    size_t first = txns.size(), last = 0;
    for (size_t i = 0; i < txns.size(); ++i) {
        if (txns[i].write && (txns[i].reg == 1 || txns[i].reg == 2)) {
            first = std::min(first, i);
            last = i;
        }
    }
    ASSERT_LT(first, last);
    int identifies = 0, during = 0;
    for (size_t i = 0; i < txns.size(); ++i) {
        const bool identify = txns[i].write && txns[i].reg == kRegCommand && txns[i].bytes[0] == CmdIdentify;
        identifies += identify;
        if (identify && i > first && i < last) ++during;
    }
    EXPECT_GT(identifies, 0) << "the poll thread did not run";
    EXPECT_EQ(during, 0);
}

TEST_F(ResourceTest, LinkDownAtTheStartFailsWithoutTransfer) {
    bus.linkUp = 0;
    EXPECT_EQ(Write(PatternImage(64)), 0);
    EXPECT_TRUE(dev.Writes(1).empty());
    EXPECT_TRUE(dev.Writes(2).empty());
}

TEST(ResourceWriteTest, BoundsOnTheDevice) {
    struct Case {
        const char* what;
        uint16_t window;
        bool stayBusy;
    };
    // Without a bound either device would keep the sequence running for good.
    const Case cases[] = {{"window of 0 bytes", 0, false}, {"device stays busy", 4096, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResourceTiming timing = FastTiming();
        timing.readyTimeout = 200ms;
        Rig rig(timing);
        rig.dev.windowSize = c.window;
        rig.dev.stayBusy = c.stayBusy;
        rig.Online();
        EXPECT_EQ(rig.Write(PatternImage(64)), 0);
        EXPECT_TRUE(rig.dev.Writes(2).empty());
    }
}

TEST_F(ResourceTest, ImageAboveSixteenMiBIsRefusedWithoutTouchingTheDevice) {
    std::vector<uint8_t> big(CDeviceResource::kMaxImageLength + 1, 0x11);
    EXPECT_EQ(Write(big), 0);
    EXPECT_EQ(log.Values(NotifyResourceBegin), std::vector<int32_t>{0});
    EXPECT_TRUE(dev.Writes(1).empty());
    EXPECT_TRUE(dev.Writes(2).empty());
    EXPECT_EQ(dev.closeCount, 0);
    EXPECT_FALSE(res.ImageKept());
}

TEST_F(ResourceTest, SetImageRefusals) {
    const uint8_t byte = 1;
    EXPECT_EQ(res.SetImage(&byte, 0), 0);
    EXPECT_EQ(res.SetImage(nullptr, 5), 0);
    EXPECT_FALSE(res.WriteRequested());

    // While a sequence runs the image cannot be replaced.
    dev.stayBusy = true;
    const auto image = PatternImage(64);
    ASSERT_EQ(res.SetImage(image.data(), 64), 1);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!res.WriteRunning() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(res.WriteRunning());
    const auto other = PatternImage(32, 9);
    EXPECT_EQ(res.SetImage(other.data(), 32), 0);
    dev.stayBusy = false;
    ASSERT_TRUE(log.WaitFor(NotifyResourceEnd));
    EXPECT_EQ(log.Values(NotifyResourceEnd), std::vector<int32_t>{1});
    EXPECT_EQ(dev.store, image);
}

TEST_F(ResourceTest, OnlyTheLastOfTwoImagesIsWritten) {
    // Paused, as during a firmware write.
    CDeviceResource::OnDeviceEvent(NotifyWriteBegin, 0, &res);
    const auto first = PatternImage(64, 1);
    const auto second = PatternImage(96, 50);
    ASSERT_EQ(res.SetImage(first.data(), 64), 1);
    ASSERT_EQ(res.SetImage(second.data(), 96), 1);
    CDeviceResource::OnDeviceEvent(NotifyWriteEnd, 1, &res);
    ASSERT_TRUE(log.WaitFor(NotifyResourceEnd));
    EXPECT_EQ(log.Count(NotifyResourceBegin), 1);
    EXPECT_EQ(dev.store, second);
}

TEST_F(ResourceTest, PausedWorkerWritesNothingUntilResumed) {
    // The device going offline takes the token away (SetDeviceOnline(0)
    // would also clear the device type, so raise the code alone).
    CDeviceResource::OnDeviceEvent(NotifyDeviceOnline, 0, &res);
    ASSERT_EQ(res.SetImage(PatternImage(32).data(), 32), 1);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.Count(NotifyResourceBegin), 0);
    CDeviceResource::OnDeviceEvent(NotifyDeviceOnline, 1, &res);
    EXPECT_TRUE(log.WaitFor(NotifyResourceEnd, 1));
}

TEST_F(ResourceTest, AfterTheCloseTheDeviceIsAnnouncedAgain) {
    log.Clear();
    ASSERT_EQ(Write(PatternImage(32)), 1);
    const auto events = log.Events();
    ASSERT_GE(events.size(), 4u);
    // 402, 404 100, then the re-announcement (code 1), then 403.
    const std::vector<std::pair<int32_t, int32_t>> head(events.begin(), events.begin() + 4);
    EXPECT_EQ(head, (std::vector<std::pair<int32_t, int32_t>>{{NotifyResourceBegin, 0},
                                                              {NotifyResourceProgress, 100},
                                                              {NotifyDeviceOnline, 1},
                                                              {NotifyResourceEnd, 1}}));
    EXPECT_EQ(dev.Writes(kRegCommand, CmdCloseResource), (std::vector<std::vector<uint8_t>>{{0x08, 0xF7}}));
    // The announcement asks for the status byte again.
    EXPECT_TRUE(log.WaitFor(NotifyResourceQuery));
}

TEST_F(ResourceTest, FailedCloseAnnouncesNothing) {
    dev.Refuse(true, kRegCommand, 1, CmdCloseResource);
    log.Clear();
    ASSERT_EQ(Write(PatternImage(32)), 1);
    EXPECT_EQ(log.Count(NotifyDeviceOnline), 0);
}

TEST(ResourceWriteTest, SilentStatusIsAskedForEveryCycle) {
    Rig rig;
    rig.dev.Refuse(false, 5, 1000000);
    rig.Online();
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (rig.dev.CountReads(5, 1) < 20 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_GE(rig.dev.CountReads(5, 1), 20);
    EXPECT_EQ(rig.log.Count(NotifyResourceQuery), 0);
    EXPECT_TRUE(rig.writer.QueryRequested());
}

TEST_F(ResourceTest, IsReadyFollowsTheDevice) {
    EXPECT_EQ(res.IsReady(), 1);
    bus.SetType(6);
    EXPECT_EQ(res.IsReady(), 0);
    bus.SetType(3);
    bus.linkUp = 0;
    EXPECT_EQ(res.IsReady(), 0);
    CDeviceResource unwired;
    EXPECT_EQ(unwired.IsReady(), 0);
}

// Stop ends the long waits of a running sequence at once; the sequence
// ends as a failure.
TEST(ResourceStopTest, StopEndsLongWaitsPromptly) {
    struct Case {
        const char* what;
        bool stayBusy;
    };
    const Case cases[] = {{"initial 3 s wait", false}, {"busy wait", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResourceTiming timing;  // the real waits
        timing.readyTimeout = 60s;
        if (c.stayBusy) timing.startDelay = 1ms;
        Rig rig(timing);
        // The window command is taken, and the erase it starts never ends.
        if (c.stayBusy) rig.dev.busyReadsPerStep = std::numeric_limits<int>::max();
        rig.Online();
        ASSERT_EQ(rig.writer.SetImage(PatternImage(64).data(), 64), 1);
        ASSERT_TRUE(rig.log.WaitFor(NotifyResourceBegin));
        if (c.stayBusy) {
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (rig.dev.Writes(1, 0x02).empty() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(1ms);
        }
        const auto start = std::chrono::steady_clock::now();
        rig.writer.Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_EQ(rig.log.Values(NotifyResourceEnd), std::vector<int32_t>{0});
        // A transfer cut short is ended on the device with its closing
        // command; one that had not begun leaves the device alone.
        EXPECT_EQ(rig.dev.closeCount, c.stayBusy ? 1 : 0);
        EXPECT_EQ(rig.writer.LastEnd(), WorkerEnd::Stopped);
    }
}

TEST(ResourceStopTest, StopBeforeAnyDeviceAndTwice) {
    CDeviceResource writer;
    const auto start = std::chrono::steady_clock::now();
    writer.Stop();
    writer.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// A device that still runs its boot loader is asked to leave it before the
// bus is taken for the write (leaving re-reads the identity, which needs the
// bus); at most four requests.
TEST(ResourceWriteTest, LeavesTheBootLoaderFirst) {
    struct Case {
        const char* what;
        int leaveAfterCommands;
        int result;
        int leaveCommands;  // each request sends up to 12, 500 ms apart
    };
    const Case cases[] = {
        {"leaves at the first command", 1, 1, 1},
        {"leaves during the second request", 13, 1, 13},
        {"never leaves", -1, 0, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.dev.bootLoader = true;
        rig.dev.leaveAfterCommands = c.leaveAfterCommands;
        rig.bus.SetBootLoader(true);
        rig.Online();
        // Four requests of 12 commands 500 ms apart when it never leaves.
        EXPECT_EQ(rig.Write(PatternImage(40), 90s), c.result);
        EXPECT_EQ(rig.dev.leaveCommands, c.leaveCommands);
        EXPECT_EQ(rig.dev.Writes(2).size(), c.result ? 2u : 0u);
    }
}

// Silence inside a window: a device that restarts there (300 ms, its
// window gone, blocks then acknowledged and lost) gets its window opened
// again and loses no block; another controller that answers after the
// silence gets nothing but the identity and identifier reads, not even
// the closing command.
TEST(ResourceWriteTest, SilenceInsideAWindow) {
    struct Case {
        const char* what;
        bool swap;
        int result;
        WorkerEnd end;
    };
    const Case cases[] = {
        {"the device restarts inside its window", false, 1, WorkerEnd::Written},
        {"another controller answers after the silence", true, 0, WorkerEnd::Replaced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        (c.swap ? rig.dev.swapAfterBlocks : rig.dev.restartAfterBlocks) = 10;
        rig.Online();
        const auto image = PatternImage(40 * 32 - 7);
        EXPECT_EQ(rig.Write(image), c.result);
        EXPECT_EQ(rig.writer.LastEnd(), c.end);
        EXPECT_EQ(rig.dev.lostBlocks, 0);
        EXPECT_EQ(rig.dev.takenAfterSwap, 0);
        if (c.swap) {
            EXPECT_EQ(rig.dev.closeCount, 0);
        } else {
            EXPECT_EQ(rig.dev.store, Padded(image));
            // Opened once at the start and once again after the restart.
            EXPECT_EQ(rig.dev.Writes(1, 0x02).size(), 2u);
        }
    }
}

// A resource request is for the controller just written into: one that has
// gone, is another, or is not back in its application in time gets no
// resource byte (and another one not even the closing command).
TEST(ResourceWriteTest, RequestBoundToItsController) {
    enum class Other { None, Uid, HardwareVersion, Type };
    struct Case {
        const char* what;
        Other other;  // what of the request is not the controller's
        bool staysInLoader;
        WorkerEnd end;
        bool closed;
    };
    const Case cases[] = {
        {"the same controller", Other::None, false, WorkerEnd::Written, true},
        {"another controller", Other::Uid, false, WorkerEnd::OtherController, false},
        {"same identifier, other hardware version", Other::HardwareVersion, false, WorkerEnd::OtherController, false},
        {"same identifier, other type", Other::Type, false, WorkerEnd::OtherController, false},
        {"not back in its application in time", Other::None, true, WorkerEnd::NotInApplication, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResourceTiming timing = FastTiming();
        timing.applicationBound = 1ms;
        Rig rig(timing);
        if (c.staysInLoader) {
            rig.dev.bootLoader = true;
            rig.dev.leaveAfterCommands = -1;
            rig.bus.SetBootLoader(true);
        }
        rig.Online();
        ASSERT_EQ(rig.bus.ReadDeviceUid(), 1);
        WorkerBinding binding{true, rig.bus.Identity()};
        if (c.other == Other::Uid) binding.controller.uid[0] ^= 0xFF;
        if (c.other == Other::HardwareVersion) binding.controller.hardwareVersion ^= 0x001;
        if (c.other == Other::Type) binding.controller.deviceType = 6;
        const auto image = PatternImage(64);
        ASSERT_EQ(rig.writer.SetImage(image.data(), 64, binding), 1);
        ASSERT_TRUE(rig.log.WaitFor(NotifyResourceEnd));
        const bool written = c.end == WorkerEnd::Written;
        EXPECT_EQ(rig.log.Values(NotifyResourceEnd), std::vector<int32_t>{written ? 1 : 0});
        EXPECT_EQ(rig.writer.LastEnd(), c.end);
        EXPECT_EQ(rig.dev.Writes(2).empty(), !written);
        EXPECT_EQ(rig.dev.closeCount, c.closed ? 1 : 0);
    }
}

// The status byte is an application register: not asked of a boot loader,
// nor during a firmware write; asked once the application answers.
TEST(ResourceWriteTest, StatusIsNotAskedOfABootLoader) {
    Rig rig;
    rig.bus.SetBootLoader(true);
    rig.Online();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rig.dev.CountReads(5, 1), 0);
    rig.bus.SetBootLoader(false);
    rig.bus.Loader().BeginWrite();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rig.dev.CountReads(5, 1), 0);
    rig.bus.Loader().EndWrite({});
    EXPECT_TRUE(rig.log.WaitFor(NotifyResourceQuery));
}

// A link that drops for 300 ms between blocks: the set-address attempts
// ride it out as the firmware write's block numbers do (back to back, its
// 100 attempts would be spent at once).
TEST(ResourceWriteTest, SetAddressRidesOutAShortLinkDrop) {
    ResourceTiming timing = FastTiming();
    timing.addressRetry = ResourceTiming{}.addressRetry;
    EXPECT_EQ(timing.addressRetry, 5ms);
    Rig rig(timing);
    rig.Online();
    ASSERT_TRUE(rig.log.WaitFor(NotifyResourceQuery));
    struct Dropper {
        Rig* rig;
        static void Listener(int32_t code, int32_t value, void* context) {
            auto* self = static_cast<Dropper*>(context);
            self->rig->log.Add(code, value);
            if (code == NotifyResourceProgress && value < 100) self->rig->dev.DropLinkFor(300ms);
        }
    } dropper{&rig};
    rig.bus.SetGlobalListener(&Dropper::Listener, &dropper);
    const auto image = PatternImage(64);
    EXPECT_EQ(rig.Write(image), 1);
    EXPECT_EQ(rig.dev.store, image);
}

}  // namespace
