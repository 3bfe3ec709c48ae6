#include "link/link_uart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "link/device_base.h"
#include "tests/link/uart_port_fixture.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Generous: these machines are shared and loaded.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = Clock::now() + limit;
    // The condition is tested before the clock, so it gets at least one try even with a limit of
    // zero.
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The serial link on its own, its connection reports recorded.
class RecordingUart : public CDeviceLinkUart {
public:
    // The thread must end here, while the mutex and the list still exist: it calls OnLinkState,
    // which uses both, and the base destructor runs only after they are gone.
    ~RecordingUart() override { StopUart(); }
    int OnLinkState(int connected, uint32_t kind) override {
        std::lock_guard lock(m);
        // Refused offers are recorded as well, and the entry is there before the link has its
        // answer. A test that sees a report can therefore not assume that the port already counts
        // as open.
        reports.emplace_back(connected, kind);
        return accept.load();
    }
    std::vector<std::pair<int, uint32_t>> Reports() {
        std::lock_guard lock(m);
        return reports;
    }
    // The answer given to the link: 1 takes the offered port, 0 refuses it. Atomic because a test
    // sets it while the link's thread may read it.
    std::atomic<int> accept{1};

private:
    std::mutex m;
    std::vector<std::pair<int, uint32_t>> reports;
};

class UartLinkTest : public ::testing::Test {
protected:
    void Start(const std::string& port = "/dev/fake-tty",
               std::chrono::milliseconds accessPatience = std::chrono::milliseconds(0)) {
        // With the default patience of zero a refused open is reported without delay; only the
        // test of the patience itself passes another value.
        LinkSettings s;
        s.serialPort = port;
        s.accessPatience = accessPatience;
        link.ConfigureUart(s);
        link.SetUartPortOpener(device.Opener());
        link.StartUart();
    }
    void StartConnected() {
        Start();
        ASSERT_TRUE(WaitUntil([&] { return link.UartPortOpen(); }));
    }

    FakeUartDevice device;  // outlives the link, whose thread uses it
    RecordingUart link;
};

TEST_F(UartLinkTest, WriteThenReadBack) {
    StartConnected();
    // The data holds both bytes that need stuffing, so a correct register shows that they were
    // stuffed and restored on the way.
    const uint8_t data[] = {0x7E, 0x7D, 0x00, 0x55};
    EXPECT_TRUE(link.SerialWrite(31, 5, data, 4));
    EXPECT_EQ(device.Register(5), Bytes(data, data + 4));
    uint8_t back[4] = {};
    EXPECT_TRUE(link.SerialRead(31, 5, back, 4));
    EXPECT_EQ(Bytes(back, back + 4), Bytes(data, data + 4));
    // One request each for the write and the read: neither needed its second attempt.
    EXPECT_EQ(device.requests(), 2);
    EXPECT_EQ(link.Reports(), (std::vector<std::pair<int, uint32_t>>{{1, LinkUart}}));
}

TEST_F(UartLinkTest, RequestsOnTheWire) {
    StartConnected();
    uint8_t buf[10];
    ASSERT_TRUE(link.SerialRead(31, 0, buf, 10));
    const Bytes wire = device.writes().back();
    // 7E C7 s 00 03 0B F8 09 0E 7E, the sequence byte stuffed if need be.
    ASSERT_GE(wire.size(), 10u);
    EXPECT_EQ(wire.front(), 0x7E);
    EXPECT_EQ(wire[1], 0xC7);
    // Compared from the end because a sequence byte of 7E or 7D takes two places and shifts what
    // follows: the wire form is then 11 bytes instead of 10, but its last seven stay the same.
    EXPECT_EQ(Bytes(wire.end() - 7, wire.end()), (Bytes{0x00, 0x03, 0x0B, 0xF8, 0x09, 0x0E, 0x7E}));
}

TEST_F(UartLinkTest, FarEndFaults) {
    struct Case {
        const char* what;
        bool write;
        std::vector<FakeUartReply> script;
        bool ok;
        int requests;
    };
    using R = FakeUartReply;
    // A transaction has two attempts, each with its own request. One bad reply thus costs a second
    // request and still succeeds, two make it fail, and a reply that is merely split or surrounded
    // by noise must be accepted on the first.
    const Case cases[] = {
        {"read, no reply once", false, {R::Silent}, true, 2},
        {"read, no reply twice", false, {R::Silent, R::Silent}, false, 2},
        {"read, wrong sequence", false, {R::WrongSequence}, true, 2},
        {"read, bad check byte", false, {R::BadCheck}, true, 2},
        {"read, bad check byte twice", false, {R::BadCheck, R::BadCheck}, false, 2},
        {"read, reply in two pieces", false, {R::Split}, true, 1},
        {"read, noise around the reply", false, {R::Noisy}, true, 1},
        {"write, no reply once", true, {R::Silent}, true, 2},
        {"write, wrong sequence twice", true, {R::WrongSequence, R::WrongSequence}, false, 2},
        {"write, reply in two pieces", true, {R::Split}, true, 1},
    };
    StartConnected();
    device.SetRegister(3, {1, 2, 3, 4, 5, 6});
    for (const Case& c : cases) {
        device.Script(c.script);
        // The device's count runs on through all rows, so each row is judged by the difference.
        const int before = device.requests();
        uint8_t buf[6] = {};
        // Writes go to register 7 and reads come from register 3, so the zeros written by one row
        // cannot spoil what another expects to read.
        const bool ok = c.write ? link.SerialWrite(31, 7, buf, 6) : link.SerialRead(31, 3, buf, 6);
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(device.requests() - before, c.requests) << c.what;
        if (ok && !c.write) {
            EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{1, 2, 3, 4, 5, 6})) << c.what;
        }
    }
}

TEST_F(UartLinkTest, AReplyThatCameBeforeTheRequestIsNotTaken) {
    StartConnected();
    device.SetRegister(2, {0x0A, 0x0B});
    // A well-formed reply for the sequence byte the first request will use,
    // arriving before it is sent (a late reply to someone else's request).
    const uint8_t stale[] = {0xEE, 0xEE};
    uint8_t frame[uart::kMaxReplyLength];
    const size_t n = uart::BuildReadReply(1, stale, 2, frame);
    device.Inject(uart::StuffFrame(frame, n));
    // Waits until the link has taken in the stale frame. Without this it could arrive after the
    // request, and the test would check a different order of events.
    ASSERT_TRUE(WaitUntil([&] { return link.replySignal.Count() == 1; }));
    uint8_t buf[2] = {};
    EXPECT_TRUE(link.SerialRead(31, 2, buf, 2));
    EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{0x0A, 0x0B}));
    // Taken on the first attempt: the stale reply did not use it up.
    EXPECT_EQ(device.requests(), 1);
}

TEST(UartLinkIdle, TransactionsWithoutAPortSendNothingAndFail) {
    // Never configured or started, so there is no port and no thread behind it.
    CDeviceLinkUart link;
    uint8_t buf[4] = {};
    const auto start = Clock::now();
    EXPECT_FALSE(link.SerialRead(31, 0, buf, 4));
    EXPECT_FALSE(link.SerialWrite(31, 0, buf, 4));
    // Each waits out its two reply windows.
    EXPECT_GE(Clock::now() - start, 300ms);
    EXPECT_EQ(link.SendSerialFrame(buf, 4), 0);
}

TEST(UartLinkIdle, BadArgumentsFailAtOnce) {
    CDeviceLinkUart link;
    uint8_t buf[33] = {};
    const std::function<bool()> calls[] = {
        [&] { return link.SerialRead(31, 0, buf, 0); },
        [&] { return link.SerialRead(31, 0, buf, 33); },
        [&] { return link.SerialRead(31, 0, nullptr, 4); },
        [&] { return link.SerialWrite(31, 0, buf, 0); },
        [&] { return link.SerialWrite(31, 0, nullptr, 1); },
    };
    for (size_t i = 0; i < std::size(calls); ++i) {
        const auto start = Clock::now();
        EXPECT_FALSE(calls[i]()) << i;
        // One that waited would wait out its two reply windows of 100 ms.
        EXPECT_LT(Clock::now() - start, 200ms) << i;
    }
}

TEST_F(UartLinkTest, RefusedOfferClosesThePortAndTriesAgain) {
    link.accept = 0;
    Start();
    // The second close proves that the link came back for another try after the first refusal.
    ASSERT_TRUE(WaitUntil([&] { return device.closes() >= 2; }));
    EXPECT_FALSE(link.UartPortOpen());
    // A refused offer was never a connection, so no report of going down may follow it.
    for (const auto& r : link.Reports()) EXPECT_EQ(r, (std::pair<int, uint32_t>{1, LinkUart}));
}

TEST_F(UartLinkTest, PortThatCannotBeConfiguredIsNeverOffered) {
    device.configureFails = true;
    Start();
    ASSERT_TRUE(WaitUntil([&] { return device.closes() >= 2; }));
    // The port is opened and closed again twice, yet OnLinkState is not called: configuring comes
    // before the offer.
    EXPECT_TRUE(link.Reports().empty());
}

TEST_F(UartLinkTest, UnplugReportsDownAndTheReturnUp) {
    StartConnected();
    device.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return link.Reports().size() >= 3; }));
    EXPECT_EQ(link.Reports(), (std::vector<std::pair<int, uint32_t>>{{1, LinkUart}, {0, LinkUart}, {1, LinkUart}}));
    uint8_t buf[1] = {};
    // The third report is recorded before the link has its answer, so the open port is waited for
    // separately.
    EXPECT_TRUE(WaitUntil([&] { return link.UartPortOpen(); }));
    EXPECT_TRUE(link.SerialRead(31, 1, buf, 1));
}

TEST_F(UartLinkTest, RefusedOpensAreRememberedUntilAnOpenWorks) {
    struct Row {
        UartOpenStatus refusal;
        LinkAccessProblem problem;
    };
    const Row rows[] = {
        {UartOpenStatus::PermissionDenied, LinkAccessProblem::NoPermission},
        {UartOpenStatus::Busy, LinkAccessProblem::HeldByOther},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.refusal));
        device.openResult = r.refusal;
        Start();
        ASSERT_TRUE(WaitUntil([&] { return link.UartAccess().problem == r.problem; }));
        EXPECT_EQ(link.UartAccess().device, "/dev/fake-tty");
        device.openResult = UartOpenStatus::Opened;
        ASSERT_TRUE(WaitUntil([&] { return link.UartPortOpen(); }));
        // The whole report must be back to its default, not just the problem field.
        EXPECT_EQ(link.UartAccess(), LinkAccessReport{});
        // Ends this row's thread so that the next row can configure and start the link again with
        // another refusal.
        link.StopUart();
    }
}

// udev applies its rule a moment after the port appears: a refusal that
// is over within the patience is never reported; one that lasts is.
TEST_F(UartLinkTest, ARefusalCountsOnlyOnceItLasts) {
    constexpr auto kPatience = std::chrono::milliseconds(400);
    device.openResult = UartOpenStatus::PermissionDenied;
    const auto start = Clock::now();
    Start("/dev/fake-tty", kPatience);
    ASSERT_TRUE(WaitUntil([&] { return !device.openedPaths().empty(); }));
    // Each look is taken before the time is read: one that comes out within
    // half the patience from `start` saw the link before the patience could
    // be over, however long this thread was held up in between.
    for (;;) {
        const LinkAccessProblem seen = link.UartAccess().problem;
        if (Clock::now() - start >= kPatience / 2) break;
        EXPECT_EQ(seen, LinkAccessProblem::None);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    device.openResult = UartOpenStatus::Opened;
    ASSERT_TRUE(WaitUntil([&] { return link.UartPortOpen(); }));
    std::this_thread::sleep_for(kPatience);
    EXPECT_EQ(link.UartAccess().problem, LinkAccessProblem::None);
    link.StopUart();

    device.openResult = UartOpenStatus::PermissionDenied;
    const auto again = Clock::now();
    link.StartUart();
    ASSERT_TRUE(WaitUntil([&] { return link.UartAccess().problem == LinkAccessProblem::NoPermission; }));
    EXPECT_GE(Clock::now() - again, kPatience);
}

TEST_F(UartLinkTest, StopIsPromptInEveryState) {
    const auto timed = [](const std::function<void()>& f) {
        const auto start = Clock::now();
        f();
        return Clock::now() - start;
    };
    // Searching (nothing opens), then receiving.
    device.openResult = UartOpenStatus::NotFound;
    Start();
    std::this_thread::sleep_for(50ms);
    EXPECT_LT(timed([&] { link.StopUart(); }), 2s);
    device.openResult = UartOpenStatus::Opened;
    link.StartUart();
    ASSERT_TRUE(WaitUntil([&] { return link.UartPortOpen(); }));
    EXPECT_LT(timed([&] { link.StopUart(); }), 2s);
    EXPECT_FALSE(link.UartPortOpen());
    // Checked after the thread has ended, when no further open can come: each port that was opened
    // has been closed.
    EXPECT_EQ(device.opens(), device.closes());
    // Stopping is not a disconnection report: nothing is told at shutdown.
    EXPECT_EQ(link.Reports(), (std::vector<std::pair<int, uint32_t>>{{1, LinkUart}}));
}

// The serial link under the multiplexer's arbitration.
class UartArbitrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        LinkSettings s;
        // The other links are switched off so that no real device or socket can take part; the
        // test plays the HID side itself by calling OnLinkState.
        s.hidEnabled = false;
        s.socketEnabled = false;
        s.serialPort = "/dev/fake-tty";
        base.Configure(s);
        base.SetUartPortOpener(device.Opener());
        base.SetGlobalListener(&Record, this);
    }
    // Static because the listener is a plain function; the fixture comes back through the context
    // pointer. The lock is needed since events can come from the link's thread.
    static void Record(int32_t code, int32_t value, void* context) {
        auto* self = static_cast<UartArbitrationTest*>(context);
        std::lock_guard lock(self->m);
        self->events.emplace_back(code, value);
    }
    std::vector<std::pair<int32_t, int32_t>> Events() {
        std::lock_guard lock(m);
        return events;
    }

    FakeUartDevice device;
    std::mutex m;
    std::vector<std::pair<int32_t, int32_t>> events;
    // Declared last and so destroyed first, while the device, mutex and event list it uses through
    // its opener and listener still exist.
    CDeviceBase base;
};

TEST_F(UartArbitrationTest, WithHidCurrentTheSerialPortIsRefusedUntilHidGoes) {
    ASSERT_EQ(base.OnLinkState(1, LinkHid), 1);
    base.StartUart();
    // Two closes mean the serial port was offered and refused at least twice while HID held the
    // place, and the checks below show that this changed nothing.
    ASSERT_TRUE(WaitUntil([&] { return device.closes() >= 2; }));
    EXPECT_EQ(base.linkKind.load(), LinkHid);
    EXPECT_EQ(base.linkUp.load(), 1u);
    EXPECT_FALSE(base.UartPortOpen());

    // The HID adapter goes: the next offer of the serial port is taken and
    // transactions run over it.
    ASSERT_EQ(base.OnLinkState(0, LinkHid), 1);
    // Both are awaited, because the kind can change while the offer is still being answered and
    // the port is not yet open for transactions.
    ASSERT_TRUE(WaitUntil([&] { return base.linkKind.load() == LinkUart && base.UartPortOpen(); }));
    const uint8_t cmd[] = {0x04, 0xFB};
    EXPECT_EQ(base.LinkWrite(0, cmd, 2, 0), 1);
    uint8_t back[2] = {};
    EXPECT_EQ(base.LinkRead(0, back, 2), 1);
    EXPECT_EQ(Bytes(back, back + 2), Bytes(cmd, cmd + 2));
    // Only HID up, HID down and serial up are told; the refused offers leave no event.
    EXPECT_EQ(Events(), (std::vector<std::pair<int32_t, int32_t>>{
                            {NotifyLinkState, 1}, {NotifyLinkState, 0}, {NotifyLinkState, 1}}));
}

}  // namespace
