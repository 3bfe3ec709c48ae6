#include "device/device_turbine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_controller_fixture.h"

namespace {

using namespace std::chrono_literals;

// Shortens the waits so that retries cost little time. applicationBound keeps its default, and the
// test of that bound sets its own.
TurbineTiming FastTiming() {
    TurbineTiming t;
    t.cycle = 5ms;
    t.startDelay = 1ms;
    t.leavePause = 5ms;
    t.stateRetry = 2ms;
    t.offsetRetry = 1ms;
    t.transferRetry = 1ms;
    t.afterSuccess = 1ms;
    return t;
}

// A type-6 device behind a fake bus, with the worker wired as the window
// wires it. Online() announces the device: the listener reads parameters
// and status and resumes the worker.
struct Rig {
    explicit Rig(const TurbineTiming& timing = FastTiming()) {
        worker.SetTiming(timing);
        FirmwareTiming firmware;
        firmware.leavePause = 1ms;
        bus.Loader().SetTiming(firmware);
        worker.SetDeviceLink(&bus);
        worker.SetListener(&CDeviceTurbine::OnDeviceEvent, &worker);
        bus.SetGlobalListener(&EventLog::Listener, &log);
        bus.Present(CDeviceTurbine::kDeviceType);
    }
    ~Rig() { worker.Stop(); }
    void Online() { bus.SetDeviceOnline(1); }

    // Returns the last reported result, or -1 if no end came in time. The log also answers for
    // events already recorded, so a test that writes twice has to clear it in between, or the
    // earlier end would satisfy the wait.
    int Write(const std::vector<uint8_t>& image, std::chrono::seconds timeout = 20s) {
        EXPECT_EQ(worker.SetImage(image.data(), static_cast<uint32_t>(image.size())), 1);
        EXPECT_TRUE(log.WaitFor(NotifyTurbineWriteEnd, -1, timeout));
        const auto ends = log.Values(NotifyTurbineWriteEnd);
        return ends.empty() ? -1 : ends.back();
    }

    // Offsets sent before the blocks, in order.
    std::vector<int> Offsets() {
        std::vector<int> out;
        // The offset sits in bytes 2 and 3, low byte first.
        for (const auto& w : dev.Writes(9, 0x01)) out.push_back(w[2] | (w[3] << 8));
        return out;
    }

    FakeTurbineDevice dev;
    FakeBus bus{dev};
    EventLog log;
    CDeviceTurbine worker;
};

// Rounds up to whole 32-byte blocks: 40 bytes give 71 / 32 * 32 = 64, while 64 stays 64.
std::vector<uint8_t> Padded(std::vector<uint8_t> image) {
    image.resize((image.size() + 31) / 32 * 32, 0xFF);
    return image;
}

// The second block carries 8 image bytes and 24 of filling. Progress is measured against the image
// length, 32 * 100 / 40 = 80, and ends at 100 although 64 bytes were sent.
TEST(TurbineWriteTest, FortyByteImage) {
    Rig rig;
    rig.Online();
    const auto image = PatternImage(40);
    EXPECT_EQ(rig.Write(image), 1);
    EXPECT_EQ(rig.Offsets(), (std::vector<int>{0, 32}));
    const auto blocks = rig.dev.Writes(10);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], std::vector<uint8_t>(image.begin(), image.begin() + 32));
    std::vector<uint8_t> second(image.begin() + 32, image.end());
    second.resize(32, 0xFF);
    EXPECT_EQ(blocks[1], second);
    EXPECT_EQ(rig.dev.store, Padded(image));
    EXPECT_EQ(rig.log.Values(NotifyTurbineWriteBegin), std::vector<int32_t>{0});
    EXPECT_EQ(rig.log.Values(NotifyTurbineWriteProgress), (std::vector<int32_t>{80, 100}));
    EXPECT_EQ(rig.dev.Writes(9, 0x02), (std::vector<std::vector<uint8_t>>{{0x02, 0xFD}}));
    // No closing command to register 0, and no re-identification.
    EXPECT_TRUE(rig.dev.Writes(kRegCommand, CmdCloseResource).empty());
}

// In these cases the write goes ahead when the first state byte has the high nibble 0xA and the
// second is not zero. Otherwise it ends before a block is sent.
TEST(TurbineWriteTest, LoaderState) {
    struct Case {
        uint8_t state0, state1;
        int result;
    };
    const Case cases[] = {{0xA3, 0x05, 1}, {0xA0, 0x01, 1}, {0x53, 0x05, 0}, {0xA3, 0x00, 0}, {0xB2, 0x05, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.state0) + " " + std::to_string(c.state1));
        Rig rig;
        rig.dev.loaderState[0] = c.state0;
        rig.dev.loaderState[1] = c.state1;
        // The busy flag in the state's bit 0 is the device's; it clears
        // after the block is stored.
        rig.Online();
        EXPECT_EQ(rig.Write(PatternImage(32)), c.result);
        EXPECT_EQ(rig.dev.Writes(10).size(), c.result ? 1u : 0u);
    }
}

// Each step's attempts, stated as the device allows them and counted on the
// bus, with the settle delay of each write: one refusal fewer than the
// budget is ridden out, the whole budget ends the write.
TEST(TurbineWriteTest, FailuresEndTheWrite) {
    struct Case {
        const char* what;
        bool write;
        uint8_t reg;
        // -1 matches any first byte. The length matters for reads and is 0 for writes.
        int firstByte;
        uint32_t len;
        int refusals;
        int result;
        int attempts;  // transactions of the step when the budget is used up
    };
    // The budgets are 4 attempts for the loader state, 10 for an offset, 9 for a block and 11 for
    // a read-back. Each has one case just inside it and one that uses it up.
    const Case cases[] = {
        {"loader state on the 4th attempt", false, 9, -1, 2, 3, 1, 0},
        {"loader state never", false, 9, -1, 2, 4, 0, 4},
        {"offset accepted on the 10th attempt", true, 9, 0x01, 0, 9, 1, 0},
        {"offset refused 10 times", true, 9, 0x01, 0, 10, 0, 10},
        {"block accepted on the 9th attempt", true, 10, -1, 0, 8, 1, 0},
        {"block refused 9 times", true, 10, -1, 0, 9, 0, 9},
        {"read-back on the 11th attempt", false, 10, -1, 32, 10, 1, 0},
        {"read-back never", false, 10, -1, 32, 11, 0, 11},
        // The finish command's result does not count.
        {"finish refused", true, 9, 0x02, 0, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.Online();
        // The connection's own reads are over by then, so the refusals meet the write.
        ASSERT_TRUE(rig.log.WaitFor(NotifyTurbineStatus));
        rig.dev.Refuse(c.write, c.reg, c.refusals, c.firstByte, c.len);
        const int readsBefore = c.write ? 0 : rig.dev.CountReads(c.reg, c.len);
        const auto image = PatternImage(64);
        EXPECT_EQ(rig.Write(image), c.result);
        if (c.result) {
            EXPECT_EQ(rig.dev.store, image);
        }
        if (c.attempts && c.write) EXPECT_EQ(rig.dev.WriteAttempts(c.reg, c.firstByte).size(), size_t(c.attempts));
        if (c.attempts && !c.write) EXPECT_EQ(rig.dev.CountReads(c.reg, c.len) - readsBefore, c.attempts);
        // Every write to the resource loader carries its settle delay.
        for (uint8_t reg : {uint8_t{9}, uint8_t{10}})
            for (const Txn& t : rig.dev.WriteAttempts(reg)) EXPECT_EQ(t.settleMs, 3u);
        EXPECT_EQ(rig.dev.SettleRefusals(), 0);
        // busLock is released in every case: the identity exchange gets it.
        ASSERT_TRUE(rig.bus.busLock.TryLock(5s));
        rig.bus.busLock.Unlock();
    }
}

// The pauses after a refused step fall between its attempts.
TEST(TurbineWriteTest, PausesBetweenRetries) {
    // The three pauses differ and exceed the fast ones, so a step that waited for a shorter pause
    // would miss its minimum. The block and its read-back share transferRetry.
    TurbineTiming timing = FastTiming();
    timing.stateRetry = 9ms;
    timing.offsetRetry = 7ms;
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
        {"loader state", false, 9, -1, 2, 9},
        {"offset", true, 9, 0x01, 0, 7},
        {"block", true, 10, -1, 0, 3},
        {"read-back", false, 10, -1, 32, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(timing);
        rig.Online();
        ASSERT_TRUE(rig.log.WaitFor(NotifyTurbineStatus));
        // Three refusals fit each step's budget, the loader state's four attempts being the
        // tightest, and give three gaps to measure.
        rig.dev.Refuse(c.write, c.reg, 3, c.firstByte, c.len);
        const size_t from = rig.dev.Transcript().size();
        ASSERT_EQ(rig.Write(PatternImage(32)), 1);
        const auto all = rig.dev.Transcript();
        std::vector<Txn> txns;
        for (size_t i = from; i < all.size(); ++i) {
            const Txn& t = all[i];
            // Register 10 carries both the block and its read-back, and register 9 the offset, the
            // finish command and the state, so the register alone does not identify a step.
            if (t.write == c.write && t.reg == c.reg && (c.firstByte < 0 || t.bytes[0] == c.firstByte) &&
                (c.write || t.bytes.size() == c.len))
                txns.push_back(t);
        }
        ASSERT_GE(txns.size(), 4u);
        // Stops at the fourth transaction, the first to succeed. Later state reads are busy polls,
        // not retries.
        for (size_t i = 1; i < 4; ++i) {
            const double gap = std::chrono::duration<double, std::milli>(txns[i].at - txns[i - 1].at).count();
            EXPECT_GE(gap, c.atLeastMs);
        }
    }
}

// The other tests mostly run on shortened waits and would not notice a changed default.
TEST(TurbineTimingTest, DefaultsAreTheDevicesWaits) {
    const TurbineTiming t;
    EXPECT_EQ(t.cycle, 50ms);
    EXPECT_EQ(t.startDelay, 1000ms);
    EXPECT_EQ(t.leavePause, 1500ms);
    EXPECT_EQ(t.stateRetry, 500ms);
    EXPECT_EQ(t.offsetRetry, 50ms);
    EXPECT_EQ(t.transferRetry, 10ms);
    EXPECT_EQ(t.afterSuccess, 20ms);
    // Ours: how long a request waits for its device's application.
    EXPECT_EQ(t.applicationBound, 15s);
}

// The identity polling waits for the bus while the image goes out.
TEST(TurbineWriteTest, NoIdentityPollWhileTheWriteHoldsTheBus) {
    Rig rig;
    // A millisecond per transaction stretches the 94 blocks of this image, so that identity polls
    // fall due during the write.
    rig.dev.transactionMicros = 1000;
    rig.bus.missLimit = 0xFFFFFFFF;
    rig.bus.pollThread.Start([&] { rig.bus.PollThread(); });
    rig.Online();
    ASSERT_EQ(rig.Write(PatternImage(3000)), 1);
    // The flag is cleared first so that the poll loop can end, and the transcript is taken once
    // the thread has stopped.
    rig.bus.running = 0;
    rig.bus.pollThread.Stop();
    const auto txns = rig.dev.Transcript();
    // These starting values make the assertion after the loop fail if no resource write was found.
    size_t first = txns.size(), last = 0;
    for (size_t i = 0; i < txns.size(); ++i) {
        if ((txns[i].reg == 9 || txns[i].reg == 10) && txns[i].write) {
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
    // Without this, the next check would also pass when no poll was made at all.
    EXPECT_GT(identifies, 0) << "the poll thread did not run";
    EXPECT_EQ(during, 0);
}

// The second block is sent but reads back wrong. Progress therefore stays at the first block's 32
// * 100 / 96 = 33, and neither offset 64 nor the finish command follows.
TEST(TurbineWriteTest, ReadBackMismatchStopsBeforeTheNextBlock) {
    Rig rig;
    rig.dev.corruptReadBackAt = 32;
    rig.Online();
    EXPECT_EQ(rig.Write(PatternImage(96)), 0);
    EXPECT_EQ(rig.Offsets(), (std::vector<int>{0, 32}));
    EXPECT_EQ(rig.log.Values(NotifyTurbineWriteProgress), std::vector<int32_t>{33});
    EXPECT_EQ(rig.dev.finishCount, 0);
}

// Running out of busy polls does not fail the write. It goes on to the read-back, which matches
// here because the fake has stored the block.
TEST(TurbineWriteTest, BusyDeviceIsPolledAHundredTimesThenTheReadBackDecides) {
    Rig rig;
    rig.Online();
    ASSERT_TRUE(rig.log.WaitFor(NotifyTurbineStatus));
    rig.dev.stayBusy = true;
    const int before = rig.dev.CountReads(9, 2);
    EXPECT_EQ(rig.Write(PatternImage(32)), 1);
    // One state read before the blocks, 100 busy polls for the one block.
    EXPECT_EQ(rig.dev.CountReads(9, 2) - before, 101);
}

// 65536 / 32 = 2048 blocks, the last at 65536 - 32 = 0xFFE0, which still fits the 16-bit offset.
TEST(TurbineWriteTest, SixtyFourKiBIsTheLimit) {
    TurbineTiming timing = FastTiming();
    Rig rig(timing);
    rig.dev.loaderState[1] = 1;
    rig.dev.busyPollsPerBlock = 0;
    rig.Online();
    const auto image = PatternImage(CDeviceTurbine::kMaxImageLength);
    // 2048 blocks with a wait of the block time each: generous bound.
    ASSERT_EQ(rig.Write(image, 100s), 1);
    EXPECT_EQ(rig.Offsets().back(), 0xFFE0);
    EXPECT_EQ(rig.dev.store, image);

    // One byte more would wrap the offset onto the start of the device's
    // copy: refused before the bus is touched.
    rig.log.Clear();
    const size_t writesBefore = rig.dev.Writes(10).size();
    std::vector<uint8_t> big(CDeviceTurbine::kMaxImageLength + 1, 0x22);
    // SetImage still accepts the request, as Write() expects. The refusal comes from the worker as
    // a begin event followed by an end with 0.
    EXPECT_EQ(rig.Write(big), 0);
    EXPECT_EQ(rig.log.Values(NotifyTurbineWriteBegin), std::vector<int32_t>{0});
    EXPECT_EQ(rig.dev.Writes(10).size(), writesBefore);
    EXPECT_EQ(rig.dev.store, image);
}

TEST(TurbineWriteTest, RequestWaitsWhileTheDeviceRunsItsBootLoader) {
    Rig rig;
    rig.Online();
    ASSERT_TRUE(rig.log.WaitFor(NotifyTurbineStatus));
    // Paused between two cycles while the device changes mode, so that no
    // cycle that saw it in its application takes the request.
    CDeviceTurbine::OnDeviceEvent(NotifyWriteBegin, 0, &rig.worker);
    rig.bus.SetBootLoader(true);
    const auto image = PatternImage(50);
    ASSERT_EQ(rig.worker.SetImage(image.data(), 50), 1);
    CDeviceTurbine::OnDeviceEvent(NotifyWriteEnd, 1, &rig.worker);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(rig.log.Count(NotifyTurbineWriteBegin), 0);
    EXPECT_TRUE(rig.worker.WriteRequested());
    rig.bus.SetBootLoader(false);
    ASSERT_TRUE(rig.log.WaitFor(NotifyTurbineWriteEnd, 1));
    EXPECT_EQ(rig.dev.store, Padded(image));
}

TEST(TurbineWorkerTest, SetImageRefusals) {
    Rig rig;
    rig.Online();
    const uint8_t byte = 0;
    EXPECT_EQ(rig.worker.SetImage(&byte, 0), 0);
    EXPECT_FALSE(rig.worker.WriteRequested());

    rig.dev.stayBusy = true;
    const auto image = PatternImage(32);
    ASSERT_EQ(rig.worker.SetImage(image.data(), 32), 1);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!rig.worker.WriteRunning() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(rig.worker.WriteRunning());
    EXPECT_EQ(rig.worker.SetImage(PatternImage(64, 3).data(), 64), 0);
    rig.dev.stayBusy = false;
    EXPECT_TRUE(rig.log.WaitFor(NotifyTurbineWriteEnd, 1));
    EXPECT_EQ(rig.dev.store, image);
}

TEST(TurbineWorkerTest, ConnectionReadsParametersAndStatusThenPollsStatus) {
    Rig rig;
    // 0x0E10 is 3600 seconds, read back below as 60 minutes.
    rig.dev.status[14] = 0x10;
    rig.dev.status[15] = 0x0E;
    rig.Online();
    // Parameters and status are read on the announcing thread, before the
    // worker gets its token.
    const auto events = rig.log.Events();
    ASSERT_GE(events.size(), 3u);
    using Events = std::vector<std::pair<int32_t, int32_t>>;
    EXPECT_EQ(Events(events.begin(), events.begin() + 2), (Events{{NotifyTurbineParams, 0}, {NotifyTurbineStatus, 0}}));
    EXPECT_EQ(rig.log.Count(NotifyDeviceOnline), 1);
    // Then the worker reads the status on its own.
    const auto until = std::chrono::steady_clock::now() + 20s;
    // The first report belongs to the connection, so reaching four takes three from the worker's
    // own cycles.
    while (rig.log.Count(NotifyTurbineStatus) < 4 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_GE(rig.log.Count(NotifyTurbineStatus), 4);

    char16_t text[32] = {};
    ASSERT_EQ(rig.worker.GetParamText(24, text, nullptr), 1);
    EXPECT_EQ(std::u16string(text), u"60");
}

TEST(TurbineWorkerTest, OfflineRaisesParamsBeforeThePause) {
    Rig rig;
    rig.Online();
    ASSERT_TRUE(rig.log.WaitFor(NotifyTurbineStatus));
    rig.log.Clear();
    // The offline handling runs within this call, so both events are in the log when it returns.
    rig.bus.SetDeviceOnline(0);
    // A status read the worker had begun still ends (and reports) before
    // the pause takes hold: only the order of the others is fixed.
    auto events = rig.log.Events();
    std::erase_if(events, [](const auto& e) { return e.first == NotifyTurbineStatus; });
    EXPECT_EQ(events, (std::vector<std::pair<int32_t, int32_t>>{{NotifyTurbineParams, 0}, {NotifyDeviceOnline, 0}}));
    // Paused: no more status reads.
    const int reads = rig.dev.CountReads(1, 19);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(rig.dev.CountReads(1, 19), reads);
}

TEST(TurbineWorkerTest, FailedStatusReadOnlySkipsTheReport) {
    Rig rig;
    rig.dev.Refuse(false, 7, 1000000);
    rig.Online();
    // The cycles go on reading (bounded wait: the worker runs when the
    // machine lets it), and none of them reports.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (rig.dev.CountReads(1, 19) < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_GE(rig.dev.CountReads(1, 19), 3);
    EXPECT_EQ(rig.log.Count(NotifyTurbineStatus), 0);
}

// Built without the rig, so that the ten reads counted come from this one ReadParameters call and
// not from a connection. Each round meets the wrong signature byte 2, and after the tenth the call
// returns 0 without an event.
TEST(TurbineParamsReadTest, BlockWithoutSignatureOnEveryRound) {
    FakeTurbineDevice dev;
    dev.paramBlock[0] = 2;
    // Each byte holds its own index, which tells device data from the defaults that end at byte
    // 20.
    for (int i = 21; i < 32; ++i) dev.paramBlock[i] = static_cast<uint8_t>(i);
    FakeBus bus(dev);
    EventLog log;
    bus.SetGlobalListener(&EventLog::Listener, &log);
    CDeviceTurbine worker;
    worker.SetDeviceLink(&bus);
    EXPECT_EQ(worker.ReadParameters(), 0);
    EXPECT_EQ(log.Count(NotifyTurbineParams), 0);
    EXPECT_EQ(dev.CountReads(2, 32), 10);
    const CTurbineParams params = worker.Params();
    const uint8_t defaults[] = {1, 17, 90, 55, 60, 25, 15, 35, 25, 30, 38, 120, 4, 25, 20, 20, 136, 162, 13, 100, 8};
    EXPECT_EQ(std::vector<uint8_t>(params.paramBlock, params.paramBlock + 21),
              std::vector<uint8_t>(defaults, defaults + 21));
    EXPECT_EQ(params.paramBlock[21], 21);
    EXPECT_EQ(params.paramBlock[31], 31);
    worker.Stop();
}

// Decoding waits until the name has been read as well. If the parameter block were decoded as soon
// as it arrived, the text would be 700.
TEST(TurbineParamsReadTest, FailedReadsKeepTheDecodedValues) {
    Rig rig;
    rig.dev.paramBlock[2] = 50;
    rig.Online();
    ASSERT_TRUE(rig.log.WaitFor(NotifyTurbineParams));
    rig.dev.paramBlock[2] = 70;
    rig.dev.Refuse(false, 3, 10);  // every round's name read fails
    EXPECT_EQ(rig.worker.ReadParameters(), 0);
    char16_t text[32] = {};
    ASSERT_EQ(rig.worker.GetParamText(1, text, nullptr), 1);
    EXPECT_EQ(std::u16string(text), u"500");
}

TEST(TurbineParamsReadTest, TextOnlyWhileTheApplicationRuns) {
    Rig rig;
    rig.Online();
    ASSERT_TRUE(rig.log.WaitFor(NotifyTurbineParams));
    rig.bus.SetBootLoader(true);
    char16_t text[4] = {u'x', u'y', 0, 0};
    int32_t number = 99;
    EXPECT_EQ(rig.worker.GetParamText(1, text, &number), 0);
    EXPECT_EQ(std::u16string(text), u"xy");
    EXPECT_EQ(number, 99);
    rig.bus.SetBootLoader(false);
    EXPECT_EQ(rig.worker.GetParamText(5, nullptr, &number), 1);
    EXPECT_EQ(number, 0);
}

// Stops a write once during its start delay and once after a block went to a device that stays
// busy. Either way the end is reported once, with 0, and the bus is given back.
TEST(TurbineStopTest, StopEndsLongWaitsPromptly) {
    struct Case {
        const char* what;
        bool stayBusy;
    };
    const Case cases[] = {{"1 s wait with the bus held", false}, {"busy polls", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TurbineTiming timing;  // the real waits
        timing.transferRetry = 1s;
        // Lets the write reach its first block quickly. The other case keeps the one-second
        // default and is stopped within it.
        if (c.stayBusy) timing.startDelay = 1ms;
        Rig rig(timing);
        rig.dev.stayBusy = c.stayBusy;
        rig.Online();
        // The image is a temporary that is gone after this statement, so the request must not rely
        // on the caller's buffer.
        ASSERT_EQ(rig.worker.SetImage(PatternImage(64).data(), 64), 1);
        ASSERT_TRUE(rig.log.WaitFor(NotifyTurbineWriteBegin));
        if (c.stayBusy) {
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (rig.dev.Writes(10).empty() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(1ms);
        }
        const auto start = std::chrono::steady_clock::now();
        rig.worker.Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_EQ(rig.log.Values(NotifyTurbineWriteEnd), std::vector<int32_t>{0});
        ASSERT_TRUE(rig.bus.busLock.TryLock(1s));
        rig.bus.busLock.Unlock();
    }
}

WorkerBinding BindingOf(FakeBus& bus) { return {true, bus.Identity()}; }

// A resource request is for the controller just written into: one that has
// gone, is another, or is not back in its application in time gets no byte.
TEST(TurbineWriteTest, RequestBoundToItsController) {
    enum class Play { Same, OtherUid, OtherHardwareVersion, OtherType, StaysInLoader, GoesAway, AnotherAppears };
    struct Case {
        const char* what;
        Play play;
        WorkerEnd end;
    };
    const Case cases[] = {
        {"the same controller", Play::Same, WorkerEnd::Written},
        {"another identifier when the write begins", Play::OtherUid, WorkerEnd::OtherController},
        {"same identifier, other hardware version", Play::OtherHardwareVersion, WorkerEnd::OtherController},
        {"same identifier, other type", Play::OtherType, WorkerEnd::OtherController},
        {"stays in its boot loader past the bound", Play::StaysInLoader, WorkerEnd::NotInApplication},
        {"goes away while the request waits", Play::GoesAway, WorkerEnd::DeviceGone},
        {"another controller announced while the request waits", Play::AnotherAppears, WorkerEnd::OtherController},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TurbineTiming timing = FastTiming();
        timing.applicationBound = c.play == Play::StaysInLoader ? 100ms : 20s;
        Rig rig(timing);
        rig.Online();
        ASSERT_TRUE(rig.log.WaitFor(NotifyTurbineStatus));
        ASSERT_EQ(rig.bus.ReadDeviceUid(), 1);
        WorkerBinding binding = BindingOf(rig.bus);
        if (c.play == Play::OtherUid) binding.controller.uid[3] ^= 0x5A;
        if (c.play == Play::OtherHardwareVersion) binding.controller.hardwareVersion ^= 0x001;
        if (c.play == Play::OtherType) binding.controller.deviceType = 3;
        // The request waits while the device runs its boot loader (paused
        // between two cycles while it changes mode).
        const bool waits = c.play == Play::StaysInLoader || c.play == Play::GoesAway || c.play == Play::AnotherAppears;
        CDeviceTurbine::OnDeviceEvent(NotifyWriteBegin, 0, &rig.worker);
        if (waits) rig.bus.SetBootLoader(true);
        const auto image = PatternImage(40);
        ASSERT_EQ(rig.worker.SetImage(image.data(), 40, binding), 1);
        CDeviceTurbine::OnDeviceEvent(NotifyWriteEnd, 1, &rig.worker);
        if (c.play == Play::GoesAway) rig.bus.SetDeviceOnline(0);
        if (c.play == Play::AnotherAppears) {
            DeviceIdentity other = rig.bus.Identity();
            other.uid[0] ^= 0xFF;
            rig.bus.StoreIdentity(other);
            rig.bus.SetDeviceOnline(1);
        }
        ASSERT_TRUE(rig.log.WaitFor(NotifyTurbineWriteEnd));
        const bool written = c.end == WorkerEnd::Written;
        EXPECT_EQ(rig.log.Values(NotifyTurbineWriteEnd), std::vector<int32_t>{written ? 1 : 0});
        EXPECT_EQ(rig.worker.LastEnd(), c.end);
        EXPECT_EQ(rig.dev.Writes(10).empty(), !written);
        EXPECT_FALSE(rig.worker.WriteRequested());
    }
}

// The parameters and the status are application registers: not read from
// a boot loader, nor during a firmware write; the parameters of a
// connection made meanwhile are read once the application answers.
TEST(TurbineWorkerTest, NoApplicationReadsWhileTheBootLoaderRuns) {
    struct Case {
        const char* what;
        bool inLoader;
        bool writing;
    };
    const Case cases[] = {{"boot loader", true, false}, {"firmware write", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.bus.SetBootLoader(c.inLoader);
        if (c.writing) rig.bus.Loader().BeginWrite();
        rig.Online();
        std::this_thread::sleep_for(150ms);
        for (uint8_t reg : {uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{7}})
            EXPECT_EQ(rig.dev.CountReads(reg, reg == 1 ? 19 : reg == 7 ? 6 : 32), 0) << int(reg);
        EXPECT_EQ(rig.log.Count(NotifyTurbineParams), 0);
        rig.bus.SetBootLoader(false);
        if (c.writing) rig.bus.Loader().EndWrite({});
        EXPECT_TRUE(rig.log.WaitFor(NotifyTurbineParams));
        EXPECT_TRUE(rig.log.WaitFor(NotifyTurbineStatus));
    }
}

}  // namespace
