#include "link/link_hid.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/device_base.h"
#include "link/hid_emulated.h"

namespace {

using namespace std::chrono_literals;

// Bound for "it happens" waits: far above the monitor's 100 ms rhythm, so a
// loaded machine does not make the tests flaky.
constexpr auto kPatience = 10s;

// Polls every 5 ms and looks at the condition before the clock, so one that already holds succeeds
// whatever the limit. The condition runs on the calling thread while the monitor is active, so it
// should read atomics or locked copies.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

struct LinkReport {
    int connected;
    uint32_t kind;
    bool operator==(const LinkReport&) const = default;
};

// A link whose connection reports are recorded and accepted or refused at
// the test's choice, as the multiplexer would.
class CRecordingHidLink final : public CDeviceLinkHID {
public:
    // The monitor calls OnLinkState, which uses mutex_ and reports_. It has to be stopped here,
    // because by the time the base destructor runs those members and this override are gone.
    ~CRecordingHidLink() override { StopHid(); }

    // Records the report before answering, so refused attempts show up in Reports() as well. The
    // result 1 accepts the connection and 0 refuses it.
    int OnLinkState(int connected, uint32_t kind) override {
        std::lock_guard lock(mutex_);
        reports_.push_back({connected, kind});
        return accept.load() ? 1 : 0;
    }
    // Hands out a copy made under the lock, since the monitor may append while the test is still
    // comparing.
    std::vector<LinkReport> Reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }

    // Atomic because a test may change it while the monitor is asking.
    std::atomic<bool> accept{true};

private:
    mutable std::mutex mutex_;
    std::vector<LinkReport> reports_;
};

// One emulated bus and a link on it, started on demand.
struct CHidRig {
    CHidRig() {
        // Refused opens count at once: the tests need not wait for udev.
        LinkSettings settings;
        settings.accessPatience = std::chrono::milliseconds(0);
        link.ConfigureHid(settings);
        // The link shares the bus with the test, which goes on plugging and unplugging devices
        // after the start.
        link.SetHidBackend(bus);
    }
    void Start() { link.StartHid(); }
    bool WaitConnected() { return WaitFor([&] { return link.connected.load() == 1; }); }
    // Uses EXPECT_TRUE because gtest's ASSERT macros need a function returning void. After a
    // failed wait the adapter is still returned and the test runs on.
    std::shared_ptr<CHidEmulatedDevice> PlugAndConnect() {
        auto adapter = bus->PlugAdapter();
        Start();
        EXPECT_TRUE(WaitConnected());
        return adapter;
    }

    // Declared before the link, so it is ready when the constructor hands it over and is destroyed
    // after the link has stopped its monitor.
    std::shared_ptr<CHidEmulatedBus> bus = std::make_shared<CHidEmulatedBus>();
    CRecordingHidLink link;
};

// Having the rig as a base lets a test use bus and link directly, one fresh rig per test. Tables
// that need a new rig for each row use plain TEST and a local CHidRig.
class HidLinkTest : public ::testing::Test, public CHidRig {};

const LinkReport kUp{1, LinkHid};
const LinkReport kDown{0, LinkHid};

TEST_F(HidLinkTest, PlugConnectsAndUnplugDisconnects) {
    Start();
    // Three rounds show that an empty bus is searched again and again, not just once at the start.
    EXPECT_TRUE(WaitFor([&] { return bus->enumerations.load() >= 3; }));
    EXPECT_EQ(link.HidState(), HidMonitorState::Searching);
    EXPECT_TRUE(link.Reports().empty());

    auto adapter = bus->PlugAdapter();
    ASSERT_TRUE(WaitConnected());
    EXPECT_EQ(link.HidState(), HidMonitorState::Connected);
    EXPECT_TRUE(adapter->IsOpen());
    // Both lengths include the report id: 34 bytes plus 1 for the status report, 35 plus 1 for the
    // request.
    EXPECT_EQ(link.device.inputReportLength, 35);
    EXPECT_EQ(link.device.outputReportLength, 36);

    bus->Unplug(adapter);
    ASSERT_TRUE(WaitFor([&] { return link.Reports().size() == 2; }));
    EXPECT_EQ(link.Reports(), (std::vector<LinkReport>{kUp, kDown}));
    // Waited for separately, because the second report alone does not promise that the handle is
    // closed and the search has resumed.
    EXPECT_TRUE(WaitFor([&] { return !adapter->IsOpen() && link.HidState() == HidMonitorState::Searching; }));

    // The link is not restarted here: the same monitor has to find the new adapter by itself.
    auto again = bus->PlugAdapter();
    ASSERT_TRUE(WaitConnected());
    EXPECT_EQ(link.Reports(), (std::vector<LinkReport>{kUp, kDown, kUp}));
}

TEST(HidLinkProbe, OutOfRangeNeitherConnectsNorDisconnects) {
    // 0x0201 lies just above 0x0200, the value that connects further down; 0x0000 and 0xFFFF are
    // the extremes of the 16-bit field.
    for (uint16_t value : {uint16_t{0x00FF}, uint16_t{0x0201}, uint16_t{0x0000}, uint16_t{0xFFFF}}) {
        SCOPED_TRACE(value);
        CHidRig rig;
        auto adapter = rig.bus->PlugAdapter();
        adapter->SetProbeValue(value);
        rig.Start();
        // Keeps probing about every 100 ms without a report.
        ASSERT_TRUE(WaitFor([&] { return adapter->probeFetches.load() >= 3; }));
        EXPECT_EQ(rig.link.HidState(), HidMonitorState::Opened);
        EXPECT_TRUE(rig.link.Reports().empty());
        EXPECT_TRUE(adapter->IsOpen());

        // The adapter is still open from the rounds before, so a good value is enough to connect
        // without plugging it in again.
        adapter->SetProbeValue(0x0200);
        ASSERT_TRUE(rig.WaitConnected());
        // Out of range again while connected: still connected.
        adapter->SetProbeValue(value);
        // Two more fetches are asked for because one may already be under way with the old value;
        // the next one starts after the change.
        const int probes = adapter->probeFetches.load();
        ASSERT_TRUE(WaitFor([&] { return adapter->probeFetches.load() >= probes + 2; }));
        EXPECT_EQ(rig.link.connected.load(), 1u);
        EXPECT_EQ(rig.link.Reports(), (std::vector<LinkReport>{kUp}));
    }
}

TEST_F(HidLinkTest, RefusedLinkClosesTheAdapterAndTriesAgainLater) {
    // Set before the start, so that the very first report is refused.
    link.accept = false;
    auto adapter = bus->PlugAdapter();
    Start();
    ASSERT_TRUE(WaitFor([&] { return link.Reports().size() == 1; }));
    // Closed at the refusal, and not reopened during the pause.
    EXPECT_TRUE(WaitFor([&] { return !adapter->IsOpen(); }));
    EXPECT_EQ(link.connected.load(), 0u);
    // Still refused, so this second report proves a new attempt after the pause. The wait is much
    // longer than that pause of about a second.
    ASSERT_TRUE(WaitFor([&] { return link.Reports().size() == 2; }));
    link.accept = true;
    ASSERT_TRUE(WaitConnected());
    // A refused report is never followed by a disconnected one.
    const auto reports = link.Reports();
    // The number of reports is left open, since another refused attempt may slip in before accept
    // is set to true.
    for (const LinkReport& r : reports) EXPECT_EQ(r, kUp);
}

// The adapter plugged in last is enumerated last. The counters of the first one show that it
// received neither a request nor a probe.
TEST_F(HidLinkTest, TwoAdaptersTheLastEnumeratedIsUsed) {
    auto first = bus->PlugAdapter();
    auto second = bus->PlugAdapter();
    Start();
    ASSERT_TRUE(WaitConnected());
    EXPECT_TRUE(second->IsOpen());
    EXPECT_FALSE(first->IsOpen());
    const uint8_t data[2] = {1, 2};
    EXPECT_EQ(link.HidWrite(31, 5, data, 2, 0), LinkOk);
    EXPECT_EQ(second->sends.load(), 1);
    EXPECT_EQ(first->sends.load(), 0);
    EXPECT_EQ(first->probeFetches.load(), 0);
}

// Each row gets its own rig, whose zero access patience makes a refused open count at once. A
// missing permission outranks an adapter in use, a plain open failure is not reported as an access
// problem, and one adapter that opens leaves no problem to report.
TEST(HidLinkDiscovery, WhichAdapterIsOpened) {
    struct Row {
        std::string name;
        std::vector<HidOpenFault> faults;  // one adapter each, in plug order
        int opened;                        // index that ends up open, -1 none
        LinkAccessProblem problem;         // what the user is told
    };
    using P = LinkAccessProblem;
    const Row rows[] = {
        {"one adapter", {HidOpenFault::None}, 0, P::None},
        {"last one in use: the one before", {HidOpenFault::None, HidOpenFault::InUse}, 0, P::None},
        {"only one, in use", {HidOpenFault::InUse}, -1, P::HeldByOther},
        {"only one, not permitted", {HidOpenFault::PermissionDenied}, -1, P::NoPermission},
        {"one in use, one not permitted", {HidOpenFault::InUse, HidOpenFault::PermissionDenied}, -1, P::NoPermission},
        {"another one works", {HidOpenFault::PermissionDenied, HidOpenFault::None}, 1, P::None},
        {"open fails", {HidOpenFault::Failed}, -1, P::None},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CHidRig rig;
        std::vector<std::shared_ptr<CHidEmulatedDevice>> adapters;
        for (HidOpenFault f : r.faults) {
            adapters.push_back(rig.bus->PlugAdapter());
            // Set before the start, so the monitor cannot catch the adapter while it would still
            // open.
            adapters.back()->SetOpenFault(f);
        }
        rig.Start();
        if (r.opened >= 0) {
            ASSERT_TRUE(rig.WaitConnected());
        } else {
            // Retried about every 100 ms, nothing reported.
            ASSERT_TRUE(WaitFor([&] { return rig.bus->enumerations.load() >= 3; }));
            EXPECT_EQ(rig.link.HidState(), HidMonitorState::Searching);
            EXPECT_TRUE(rig.link.Reports().empty());
        }
        // With opened at -1 no index matches, so the loop then expects each adapter to be closed.
        for (size_t i = 0; i < adapters.size(); ++i)
            EXPECT_EQ(adapters[i]->IsOpen(), static_cast<int>(i) == r.opened) << i;
        EXPECT_EQ(rig.link.HidAccess().problem, r.problem);
    }
}

TEST_F(HidLinkTest, PermissionProblemClearsOnceTheAdapterOpens) {
    auto adapter = bus->PlugAdapter();
    adapter->SetOpenFault(HidOpenFault::PermissionDenied);
    Start();
    ASSERT_TRUE(WaitFor([&] { return link.HidAccess().problem == LinkAccessProblem::NoPermission; }));
    EXPECT_EQ(link.HidAccess().device, adapter->Path());
    adapter->SetOpenFault(HidOpenFault::None);
    ASSERT_TRUE(WaitConnected());
    // Compared with a default report, so the device path must be cleared along with the problem.
    EXPECT_EQ(link.HidAccess(), LinkAccessReport{});
}

TEST(HidLinkForeignDevices, NeverKeptAndOnlyOpenedWhenIdsAreUnknown) {
    // When the bus gives the ids in advance, a foreign device can be passed over unopened.
    // Otherwise it has to be opened to learn its ids, and must be closed again.
    for (bool idsBeforeOpen : {true, false}) {
        SCOPED_TRACE(idsBeforeOpen);
        CHidRig rig;
        rig.bus->SetIdsBeforeOpen(idsBeforeOpen);
        auto adapter = rig.bus->PlugAdapter();
        auto keyboard = rig.bus->PlugAdapter({0x046D, 0xC31C});
        // Shares the vendor id but not the product id, so both have to match. Both foreign devices
        // come after the adapter, where a choice of the last one without an id check would take
        // them.
        auto sameVendor = rig.bus->PlugAdapter({kHidAdapterVendorId, 0x06F6});
        rig.Start();
        ASSERT_TRUE(rig.WaitConnected());
        EXPECT_TRUE(adapter->IsOpen());
        EXPECT_FALSE(keyboard->IsOpen());
        EXPECT_FALSE(sameVendor->IsOpen());
        EXPECT_EQ(keyboard->opens.load() > 0, !idsBeforeOpen);
        EXPECT_EQ(keyboard->probeFetches.load(), 0);
    }
}

TEST_F(HidLinkTest, WriteAndReadBackThroughTheAdapter) {
    auto adapter = PlugAndConnect();
    const uint8_t data[3] = {0x11, 0x22, 0x33};
    ASSERT_EQ(link.HidWrite(31, 5, data, 3, 0), LinkOk);
    // The request fills the whole output length of 36, with zeros after the data. Byte 2 is the
    // register shifted left by 3, plus 0x80 for a write: 5 gives 0x28, then 0xA8. Byte 3 is the
    // length less one, so 3 bytes give 2, and the data starts at byte 4.
    std::vector<uint8_t> expected(36, 0);
    expected[0] = 0x02;
    expected[1] = 31;
    expected[2] = 0xA8;
    expected[3] = 2;
    expected[4] = 0x11;
    expected[5] = 0x22;
    expected[6] = 0x33;
    // Checked before the read below, which sends an output report of its own and replaces this
    // one.
    EXPECT_EQ(adapter->LastOutputReport(), expected);

    uint8_t back[3] = {};
    ASSERT_EQ(link.HidRead(31, 5, back, 3), LinkOk);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 3), std::vector<uint8_t>(data, data + 3));

    // Places the value in the adapter directly, so this read does not depend on an earlier write.
    adapter->SetRegister(31, 4, {0xDE, 0xAD});
    uint8_t two[2] = {};
    ASSERT_EQ(link.HidRead(31, 4, two, 2), LinkOk);
    EXPECT_EQ(two[0], 0xDE);
    EXPECT_EQ(two[1], 0xAD);
    // A read has no 0x80 flag, so register 4 gives 0x20, and 2 bytes give a length field of 1. No
    // data follows the four header bytes.
    std::vector<uint8_t> read4(36, 0);
    read4[0] = 0x02;
    read4[1] = 31;
    read4[2] = 0x20;
    read4[3] = 1;
    EXPECT_EQ(adapter->LastOutputReport(), read4);
}

TEST_F(HidLinkTest, AdapterModesTable) {
    // The values sends and fetches are what a single HidRead adds to the adapter's counters, not
    // running totals.
    struct Row {
        std::string name;
        HidAdapterMode mode;
        int busyPolls;
        int result;
        int sends;
        int fetches;
    };
    // The budget is 501 fetches. With 500 busy polls the last fetch still finds the answer, with
    // 501 it does not. A retry answer makes the link send the request once more, hence 2 sends and
    // 2 fetches, and a refused output report is not counted as sent.
    const Row rows[] = {
        {"done after busy polls", HidAdapterMode::Normal, 10, LinkOk, 1, 11},
        // The first fetch and at most 500 more.
        {"busy for the whole budget", HidAdapterMode::Normal, 500, LinkOk, 1, 501},
        {"busy one poll past the budget", HidAdapterMode::Normal, 501, LinkNoReply, 1, 501},
        {"stays busy", HidAdapterMode::StayBusy, 0, LinkNoReply, 1, 501},
        {"retry twice", HidAdapterMode::AlwaysRetry, 0, LinkRetryExhausted, 2, 2},
        {"retry then unknown status", HidAdapterMode::RetryThenUnknown, 0, LinkRetryExhausted, 2, 2},
        {"error", HidAdapterMode::ReportError, 0, LinkError, 1, 1},
        {"fault", HidAdapterMode::ReportFault, 0, LinkFault, 1, 1},
        {"idle", HidAdapterMode::StayIdle, 0, LinkNoReply, 1, 1},
        {"output refused", HidAdapterMode::RefuseOutput, 0, LinkIoError, 0, 0},
        {"status fetch fails", HidAdapterMode::FailStatusFetch, 0, LinkIoError, 1, 1},
    };
    auto adapter = PlugAndConnect();
    for (const Row& r : rows) {
        adapter->SetMode(r.mode);
        adapter->SetBusyPolls(r.busyPolls);
        // One adapter serves the whole table, so its counters are compared with their values
        // before the call. Probes have a counter of their own, so the monitor does not disturb
        // these numbers.
        const int sends = adapter->sends.load();
        const int fetches = adapter->statusFetches.load();
        uint8_t buffer[8] = {};
        EXPECT_EQ(link.HidRead(31, 4, buffer, 8), r.result) << r.name;
        EXPECT_EQ(adapter->sends.load() - sends, r.sends) << r.name;
        EXPECT_EQ(adapter->statusFetches.load() - fetches, r.fetches) << r.name;
        // A failing status fetch does not take the link down: the probe works.
        EXPECT_EQ(link.connected.load(), 1u) << r.name;
    }
}

TEST_F(HidLinkTest, ArgumentsAndConnection) {
    // One byte more than the longest transfer, so the row with length 33 still has real memory
    // behind it.
    uint8_t buffer[33] = {};
    // Not connected: fails at once, without waiting for the lock.
    link.linkLock.Lock();
    EXPECT_EQ(link.HidRead(31, 4, buffer, 4), LinkIoError);
    EXPECT_EQ(link.HidWrite(31, 5, buffer, 0, 0), LinkIoError);  // connection checked first
    link.linkLock.Unlock();

    auto adapter = PlugAndConnect();
    struct Row {
        uint32_t len;
        bool withBuffer;
        int result;
    };
    // Valid lengths run from 1 to 32. The rows test both ends, the values just outside them, and a
    // null buffer with a valid length.
    const Row rows[] = {{0, true, LinkBadArgument}, {33, true, LinkBadArgument}, {4, false, LinkBadArgument},
                        {1, true, LinkOk},          {32, true, LinkOk}};
    for (const Row& r : rows) {
        uint8_t* b = r.withBuffer ? buffer : nullptr;
        EXPECT_EQ(link.HidRead(31, 4, b, r.len), r.result) << r.len;
        EXPECT_EQ(link.HidWrite(31, 5, b, r.len, 0), r.result) << r.len;
    }
    // The two good rows send one read and one write each, which makes 4; the rejected ones must
    // send nothing.
    EXPECT_EQ(adapter->sends.load(), 4);
}

TEST(HidLinkReportLengths, ShortReportsExchangeNothing) {
    struct Row {
        std::string name;
        int statusBytes;   // input report 3, bytes after the id
        int requestBytes;  // output report 2, bytes after the id
        bool capsReadable;
        uint32_t readLen;
        int readResult;
        int writeResult;
    };
    const Row rows[] = {
        {"usual lengths", 34, 35, true, 32, LinkOk, LinkOk},
        {"status report too short", 20, 35, true, 1, LinkIoError, LinkIoError},
        {"capabilities unreadable", 34, 35, false, 1, LinkIoError, LinkIoError},
        {"input length 34 carries 31 data bytes", 33, 35, true, 31, LinkOk, LinkOk},
        {"input length 34 cannot carry 32", 33, 35, true, 32, LinkIoError, LinkOk},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CHidRig rig;
        auto adapter = rig.bus->PlugAdapter();
        adapter->SetDescriptor(HidAdapterDescriptor(r.statusBytes, r.requestBytes));
        adapter->SetCapsReadable(r.capsReadable);
        adapter->SetRegister(31, 4, std::vector<uint8_t>(32, 0x5A));
        const auto started = std::chrono::steady_clock::now();
        rig.Start();
        if (!r.capsReadable) {
            // Without lengths even the probe cannot be fetched; the monitor
            // retries in its 100 ms rhythm, not in a tight loop (two opens
            // per round: counting and opening). Its rounds are at least
            // 100 ms apart on its own thread, so in the time measured here
            // around them it has made no more than one round per 100 ms and
            // one more; load only makes fewer.
            ASSERT_TRUE(WaitFor([&] { return adapter->opens.load() >= 2; }));
            std::this_thread::sleep_for(500ms);
            const int opens = adapter->opens.load();
            const auto rounds = (std::chrono::steady_clock::now() - started) / 100ms + 1;
            EXPECT_LE(opens, 2 * rounds) << "rounds of at most " << rounds;
            EXPECT_EQ(adapter->probeFetches.load(), 0);
            EXPECT_TRUE(rig.link.Reports().empty());
            continue;
        }
        ASSERT_TRUE(rig.WaitConnected());
        uint8_t buffer[32] = {};
        EXPECT_EQ(rig.link.HidRead(31, 4, buffer, r.readLen), r.readResult);
        if (r.readResult == LinkOk) {
            EXPECT_EQ(buffer[r.readLen - 1], 0x5A);
        }
        const int sends = adapter->sends.load();
        EXPECT_EQ(rig.link.HidWrite(31, 5, buffer, 1, 0), r.writeResult);
        EXPECT_EQ(adapter->sends.load() - sends, r.writeResult == LinkOk ? 1 : 0);
    }
}

TEST(HidLinkReportLengths, ShortOutputReportCutsTheRequest) {
    CHidRig rig;
    auto adapter = rig.bus->PlugAdapter();
    // An output report of 3 bytes plus the id has room for the four header bytes and nothing else,
    // so 0x77 and 0x88 drop out while the length field still says 2 bytes, stored as 1.
    adapter->SetDescriptor(HidAdapterDescriptor(34, 3));
    rig.Start();
    ASSERT_TRUE(rig.WaitConnected());
    const uint8_t data[2] = {0x77, 0x88};
    rig.link.HidWrite(31, 5, data, 2, 0);
    EXPECT_EQ(adapter->LastOutputReport(), (std::vector<uint8_t>{0x02, 31, 0xA8, 0x01}));
}

TEST_F(HidLinkTest, UnplugDuringUseFailsTheTransaction) {
    auto adapter = PlugAndConnect();
    bus->Unplug(adapter);
    uint8_t buffer[4];
    // The monitor may or may not have noticed the unplugging by now; the result is the same either
    // way. The second read, after the down report, covers the link that knows it is disconnected.
    EXPECT_EQ(link.HidRead(31, 4, buffer, 4), LinkIoError);
    ASSERT_TRUE(WaitFor([&] { return link.Reports().size() == 2; }));
    EXPECT_EQ(link.HidRead(31, 4, buffer, 4), LinkIoError);
}

TEST_F(HidLinkTest, TransactionsAndProbesDoNotInterleave) {
    auto adapter = PlugAndConnect();
    // Several workers at once, with the monitor probing in between: each
    // transaction keeps its request and its answer together.
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        // The loop variable t is captured by value, since it changes while the threads run; the
        // rest is shared by reference.
        callers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Gives each thread its own range: 0 to 49, 50 to 99 and 100 to 149. An answer
                // meant for another thread therefore never matches, and neither does the thread's
                // own previous value. For t = 2 and i = 73 the value is 123.
                const uint8_t value[1] = {static_cast<uint8_t>(t * 50 + i % 50)};
                uint8_t reg = static_cast<uint8_t>(t + 1);
                uint8_t back[1] = {};
                if (link.HidWrite(31, reg, value, 1, 0) != LinkOk) ++failures;
                if (link.HidRead(31, reg, back, 1) != LinkOk || back[0] != value[0]) ++failures;
            }
        });
    }
    // Joined before the count is read, and before the locals the threads refer to go away.
    for (auto& c : callers) c.join();
    EXPECT_EQ(failures.load(), 0);
}

// Each row brings a new rig into one state of the monitor, and the clock covers StopHid alone. The
// link's destructor calls StopHid a second time, so stopping twice, or without a start, has to
// work.
TEST(HidLinkStop, PromptInEveryState) {
    struct Row {
        std::string name;
        std::function<void(CHidRig&)> arrange;
    };
    const Row rows[] = {
        {"searching", [](CHidRig& rig) { rig.Start(); }},
        {"opened, probe out of range",
         [](CHidRig& rig) {
             rig.bus->PlugAdapter()->SetProbeValue(0x0300);
             rig.Start();
             WaitFor([&] { return rig.link.HidState() == HidMonitorState::Opened; });
         }},
        {"connected", [](CHidRig& rig) { rig.PlugAndConnect(); }},
        {"pausing after a refusal",
         [](CHidRig& rig) {
             rig.link.accept = false;
             rig.bus->PlugAdapter();
             rig.Start();
             // The first report is the one refused, so the stop falls into the pause that follows
             // it.
             WaitFor([&] { return !rig.link.Reports().empty(); });
         }},
        {"never started", [](CHidRig&) {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CHidRig rig;
        r.arrange(rig);
        const auto before = std::chrono::steady_clock::now();
        rig.link.StopHid();
        // Generous: what matters is that no wait runs to its end (the
        // refusal pause alone is a second).
        EXPECT_LT(std::chrono::steady_clock::now() - before, 900ms);
        EXPECT_EQ(rig.link.HidState(), HidMonitorState::Stopped);
        // Looked at after StopHid, which has to leave the device closed even when it was
        // connected.
        EXPECT_FALSE(rig.link.device.open);
    }
}

// Collects the listener's events. Record is static and finds its log through the context pointer
// given at registration. The mutex is needed because events arrive from the multiplexer's threads.
struct EventLog {
    std::mutex mutex;
    std::vector<std::pair<int32_t, int32_t>> events;
    static void Record(int32_t code, int32_t value, void* context) {
        auto* log = static_cast<EventLog*>(context);
        std::lock_guard lock(log->mutex);
        log->events.push_back({code, value});
    }
};

// The whole multiplexer with only the HID link enabled.
TEST(HidLinkInMultiplexer, AdapterUpTransactionsAndDown) {
    auto bus = std::make_shared<CHidEmulatedBus>();
    // Lives outside the inner block, so it outlasts the multiplexer that holds a pointer to it.
    EventLog log;
    {
        CDeviceBase base;
        LinkSettings settings;
        // With the other two links off, linkUp can only come from the HID adapter.
        settings.uartEnabled = false;
        settings.socketEnabled = false;
        base.Configure(settings);
        base.SetHidBackend(bus);
        base.SetGlobalListener(&EventLog::Record, &log);
        base.StartThreads();
        auto adapter = bus->PlugAdapter();
        ASSERT_TRUE(WaitFor([&] { return base.linkUp.load() == 1; }));
        EXPECT_EQ(base.linkKind.load(), LinkHid);
        const uint8_t data[4] = {1, 2, 3, 4};
        // LinkWrite and LinkRead answer 1 for success and 0 for failure, unlike the link's own
        // result codes.
        EXPECT_EQ(base.LinkWrite(6, data, 4, 0), 1);
        uint8_t back[4] = {};
        EXPECT_EQ(base.LinkRead(6, back, 4), 1);
        EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(data, data + 4));
        adapter->SetMode(HidAdapterMode::ReportFault);
        EXPECT_EQ(base.LinkRead(6, back, 4), 0);

        bus->Unplug(adapter);
        ASSERT_TRUE(WaitFor([&] { return base.linkUp.load() == 0; }));
        EXPECT_EQ(base.LinkRead(6, back, 4), 0);
        // A new device in its default mode, so the fault set on the first adapter does not carry
        // over.
        bus->PlugAdapter();
        ASSERT_TRUE(WaitFor([&] { return base.linkUp.load() == 1; }));
        // Destroyed while connected: no report on the way out.
    }
    std::lock_guard lock(log.mutex);
    // The poll thread may also find the emulated adapter's bus answering
    // identity; only the link state matters here.
    std::vector<std::pair<int32_t, int32_t>> linkEvents;
    for (const auto& e : log.events)
        if (e.first == NotifyLinkState) linkEvents.push_back(e);
    // The list ends with the second connection, so an extra 0 sent during destruction would make
    // the comparison fail.
    EXPECT_EQ(linkEvents, (std::vector<std::pair<int32_t, int32_t>>{
                              {NotifyLinkState, 1}, {NotifyLinkState, 0}, {NotifyLinkState, 1}}));
}

}  // namespace
