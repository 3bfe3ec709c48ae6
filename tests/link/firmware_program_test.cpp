// The boot-loader write against an in-process controller: block and page
// sequences with their progress, the resend of missing blocks, the limits
// on geometry and image size, the bounds on a misbehaving loader, and the
// recovery after a failed write.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "link/device_base.h"
#include "link/firmware_fake_fixture.h"
#include "link/firmware_layout.h"
#include "support/cm_thread.h"

namespace {

using namespace std::chrono_literals;
using Fake = FakeLoaderController;

// The defaulted comparison lets whole event sequences be compared with EXPECT_EQ, so order, code
// and value are checked together and an extra event fails the test.
struct Event {
    int32_t code;
    int32_t value;
    bool operator==(const Event&) const = default;
};

// The i >> 8 term keeps the bytes from repeating every 256: byte 0 is 3 and byte 256 is 4, where i
// * 7 + 3 alone would give 3 for both. A block written at the wrong place therefore shows up in
// the flash comparison. The sequence does repeat after 65536 bytes.
std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3 + (i >> 8));
    return bytes;
}

// The image followed by erased flash up to `total` bytes.
std::vector<uint8_t> Filled(const std::vector<uint8_t>& image, size_t total) {
    std::vector<uint8_t> out(image);
    // A total below the image size would cut the image off, so callers pass the size rounded up to
    // whole blocks or beyond it.
    out.resize(total, loader::kFill);
    return out;
}

// Waits short enough for unit tests; each a distinct value, so that a gap on
// the bus shows which pause it was.
FirmwareTiming FastTiming() {
    // Connect installs these values each time it runs, so a test that needs another wait has to
    // set it after Connect.
    FirmwareTiming t;
    t.enterPause = 2ms;
    t.leavePause = 3ms;
    t.retryPause = 4ms;
    t.erasePollPause = 1ms;
    t.eraseWaitUnit = 0ms;
    // Has to stay long enough for the row with 200 busy status reads to finish, yet short enough
    // that the always-busy loader is given up quickly.
    t.pageBusyLimit = 300ms;
    t.endPause = 1ms;
    return t;
}

// No pause at all, for the tests that count transactions rather than
// measure the gaps between them.
FirmwareTiming BackToBack() {
    FirmwareTiming t = FastTiming();
    t.enterPause = t.leavePause = t.retryPause = t.erasePollPause = t.endPause = 0ms;
    return t;
}

Fake::Config Paged(uint8_t perPage, uint8_t blockSize) {
    Fake::Config config;
    config.scheme = Fake::Scheme::Paged;
    config.blocksPerPage = perPage;
    config.pageBlockSize = blockSize;
    return config;
}

class FirmwareProgramTest : public ::testing::Test {
protected:
    // The listener is a plain function, so the fixture travels through the context pointer. The
    // event is stored before onEvent runs, which means a hook already finds the current event in
    // the list.
    static void Record(int32_t code, int32_t value, void* context) {
        auto* self = static_cast<FirmwareProgramTest*>(context);
        self->events.push_back({code, value});
        if (self->onEvent) self->onEvent(code, value);
    }

    // A device found on a link that is up, as the poll thread leaves it.
    void Connect(Fake::Config config) {
        fake = std::make_unique<Fake>(config);
        base.Loader().SetTiming(FastTiming());
        base.directLink = fake.get();
        base.SetGlobalListener(&Record, this);
        base.OnLinkState(1, LinkSocket);
        ASSERT_EQ(base.ReadIdentity(), 1);
        ASSERT_EQ(base.ReadDeviceUid(), 1);
        base.SetDeviceOnline(1);
        events.clear();
    }

    // Hands the image over and runs the write as the poll thread does.
    int Write(const std::vector<uint8_t>& image) {
        if (!base.RequestFirmwareWrite(static_cast<uint32_t>(image.size()), image.data())) return -1;
        return base.ProgramFirmware();
    }

    // The values are percentages of the image length, counted in whole blocks sent, so they can
    // pass 100. A 100-byte image goes out as four 32-byte blocks and reports 32, 64, 96 and 128.
    std::vector<int32_t> Progress() const {
        std::vector<int32_t> values;
        for (const Event& e : events)
            if (e.code == NotifyWriteProgress) values.push_back(e.value);
        return values;
    }

    // Begin, end and device-online events, without progress.
    std::vector<Event> Milestones() const {
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.code != NotifyWriteProgress) out.push_back(e);
        return out;
    }

    // The first byte of each page record is the block's index within its page. Listing it shows
    // the sending order, including blocks that were sent again.
    std::vector<uint32_t> RecordIndices() const {
        std::vector<uint32_t> out;
        for (const auto& r : fake->Records()) out.push_back(r[0]);
        return out;
    }

    std::unique_ptr<Fake> fake;  // outlives the multiplexer that points to it
    CDeviceBase base;
    std::vector<Event> events;
    std::function<void(int32_t, int32_t)> onEvent;
};

// The two online events belong to entering the loader and to being back in the application. A
// write that starts in the loader reports only one of them.
const std::vector<Event> kEnteredAndLeft = {
    {NotifyWriteBegin, 0}, {NotifyDeviceOnline, 1}, {NotifyDeviceOnline, 1}, {NotifyWriteEnd, 1}};

TEST_F(FirmwareProgramTest, SimpleLoaderWritesNumberedBlocksAndFillsTheLastWithErasedBytes) {
    Connect({});
    const auto image = Pattern(100);
    EXPECT_EQ(Write(image), 1);
    EXPECT_EQ(fake->BlockOrder(), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(Progress(), (std::vector<int32_t>{32, 64, 96, 128}));
    // Four blocks cover 128 bytes. Reading 160 also shows that the block after them stayed erased.
    EXPECT_EQ(fake->Flash(160), Filled(image, 160));
    EXPECT_EQ(Milestones(), kEnteredAndLeft);
    EXPECT_EQ(fake->Count().enterCommands, 1u);
    EXPECT_EQ(fake->Count().eraseKeys, 1u);
    EXPECT_FALSE(fake->InLoader());
    EXPECT_EQ(base.inBootLoader.load(), 0u);
}

// A page carries 4 * 30 = 120 bytes, so 250 bytes make two full pages and a third with 10 bytes,
// which needs one block and has mask 0x1. Progress counts that block as 30 bytes: 120, 240 and 270
// of 250 give 48, 96 and 108 percent.
TEST_F(FirmwareProgramTest, PagedLoaderWritesPagesWithHeadersAndProgress) {
    Connect(Paged(4, 30));
    const auto image = Pattern(250);
    EXPECT_EQ(Write(image), 1);
    const auto headers = fake->Headers();
    ASSERT_EQ(headers.size(), 3u);
    const uint32_t masks[] = {0xF, 0xF, 0x1};
    const uint32_t offsets[] = {0, 120, 240};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(headers[i].mask, masks[i]) << "page " << i;
        EXPECT_EQ(headers[i].offset, offsets[i]) << "page " << i;
    }
    EXPECT_EQ(Progress(), (std::vector<int32_t>{48, 96, 108}));
    EXPECT_EQ(RecordIndices(), (std::vector<uint32_t>{0, 1, 2, 3, 0, 1, 2, 3, 0}));
    // The last record: index, the 10 bytes left of the image, then 0xFF.
    const auto last = fake->Records().back();
    // A record is 32 bytes although index and block take only 1 + 30, so the fill also covers the
    // byte after the block.
    std::array<uint8_t, 32> expected{};
    expected.fill(0xFF);
    expected[0] = 0;
    std::copy(image.begin() + 240, image.end(), expected.begin() + 1);
    EXPECT_EQ(last, expected);
    EXPECT_EQ(fake->Flash(300), Filled(image, 300));
    EXPECT_EQ(Milestones(), kEnteredAndLeft);
}

TEST_F(FirmwareProgramTest, PagedLoaderGetsExactlyTheMissingBlocksAgain) {
    Connect(Paged(4, 30));
    // 0x5 has bits 0 and 2 set, so those two blocks are lost on the first pass. The first status
    // read reports them missing and the second, after the resend, finds the page complete.
    fake->SetFaults({.dropBlocksOnce = 0x5});
    const auto image = Pattern(120);
    EXPECT_EQ(Write(image), 1);
    EXPECT_EQ(RecordIndices(), (std::vector<uint32_t>{0, 1, 2, 3, 0, 2}));
    EXPECT_EQ(fake->Count().statusReads, 2u);
    EXPECT_EQ(fake->Flash(120), image);
}

TEST_F(FirmwareProgramTest, LoaderInfoDecidesTheScheme) {
    struct Row {
        std::array<uint8_t, 4> info;
        uint32_t paged;
        uint8_t perPage;
        uint8_t blockSize;
    };
    const Row rows[] = {
        {{0xAB, 0x01, 8, 16}, 1, 8, 16}, {{0xAB, 0x01, 32, 30}, 1, 32, 30},
        {{0xAB, 0x02, 8, 16}, 0, 0, 0},  // another marker version: simple
        {{0xAA, 0x01, 8, 16}, 0, 0, 0},  {{0x00, 0x00, 0, 0}, 0, 0, 0},
    };
    // Reads the loader information of a controller in its loader that
    // answers with `info`.
    const auto readInfo = [](CDeviceBase& device, std::array<uint8_t, 4> info) {
        Fake::Config config;
        config.startInLoader = true;
        config.info = info;
        Fake controller(config);
        device.directLink = &controller;
        const int result = device.ReadLoaderInfo();
        device.directLink = nullptr;
        return result;
    };
    const std::array<uint8_t, 4> paged = {0xAB, 0x01, 4, 30};
    const std::array<uint8_t, 4> simple = {0x00, 0x00, 0, 0};
    for (const Row& row : rows) {
        CDeviceBase device;
        // The other scheme first: the row's answer must replace all of it.
        ASSERT_EQ(readInfo(device, row.paged ? simple : paged), 1);
        EXPECT_EQ(readInfo(device, row.info), 1);
        const LoaderGeometry& g = device.Loader().Geometry();
        EXPECT_EQ(g.pagedLoader, row.paged) << int(row.info[0]) << " " << int(row.info[1]);
        EXPECT_EQ(g.blocksPerPage, row.perPage);
        EXPECT_EQ(g.pageBlockSize, row.blockSize);
    }
    // Unanswered: nothing changes.
    Fake running({});
    CDeviceBase device;
    ASSERT_EQ(readInfo(device, paged), 1);
    device.directLink = &running;
    EXPECT_EQ(device.ReadLoaderInfo(), 0);
    const LoaderGeometry& g = device.Loader().Geometry();
    EXPECT_EQ(g.pagedLoader, 1u);
    EXPECT_EQ(g.blocksPerPage, 4);
    EXPECT_EQ(g.pageBlockSize, 30);
}

TEST_F(FirmwareProgramTest, LoaderInfoOfAnotherMarkerVersionIsWrittenAsSimple) {
    Fake::Config config;
    // The geometry bytes 4 and 30 would be valid for a paged loader, so this shows that the marker
    // version alone rules the paged scheme out.
    config.info = std::array<uint8_t, 4>{0xAB, 0x02, 4, 30};
    Connect(config);
    const auto image = Pattern(64);
    EXPECT_EQ(Write(image), 1);
    EXPECT_EQ(fake->BlockOrder(), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(fake->Flash(64), image);
}

TEST_F(FirmwareProgramTest, PageGeometryOutsideLimitsIsRefusedBeforeErase) {
    struct Row {
        uint8_t perPage;
        uint8_t blockSize;
        int result;
    };
    const Row rows[] = {
        {0, 30, 0},    {33, 30, 0}, {4, 0, 0},   {4, 31, 0},
        {255, 255, 0}, {1, 1, 1},   {32, 30, 1},  // the limits themselves are written
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << int(row.perPage) << "x" << int(row.blockSize));
        Fake::Config config = Paged(row.perPage, row.blockSize);
        config.startInLoader = true;
        Fake controller(config);
        base.Loader().SetTiming(FastTiming());
        base.directLink = &controller;
        base.SetGlobalListener(&Record, this);
        base.OnLinkState(1, LinkSocket);
        ASSERT_EQ(base.ReadIdentity(), 1);
        ASSERT_EQ(base.ReadDeviceUid(), 1);
        base.SetDeviceOnline(1);
        events.clear();
        const auto image = Pattern(1000);
        ASSERT_TRUE(base.RequestFirmwareWrite(static_cast<uint32_t>(image.size()), image.data()));
        EXPECT_EQ(base.ProgramFirmware(), row.result);
        EXPECT_EQ(events.back(), (Event{NotifyWriteEnd, row.result}));
        if (row.result) {
            EXPECT_EQ(controller.Flash(1000), image);
        } else {
            EXPECT_EQ(controller.Count().eraseKeys, 0u);
            EXPECT_TRUE(controller.InLoader());
        }
        base.directLink = nullptr;
    }
}

// The block number travels as two bytes, so 65535 is the last one that can be addressed. 65536 *
// 32 = 2097152 bytes just fit. One byte more would need block 65536, and the write is refused
// before the erase key or a block is sent.
TEST_F(FirmwareProgramTest, SimpleImageLimitIs65536Blocks) {
    struct Row {
        size_t length;
        int result;
    };
    const Row rows[] = {{65536 * 32, 1}, {65536 * 32 + 1, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        Fake::Config config;
        config.startInLoader = true;
        Connect(config);
        const auto image = Pattern(row.length);
        EXPECT_EQ(Write(image), row.result);
        const auto order = fake->BlockOrder();
        if (row.result) {
            ASSERT_EQ(order.size(), 65536u);
            EXPECT_EQ(order.back(), 65535u);
            EXPECT_EQ(fake->Flash(row.length), image);
            EXPECT_EQ(Progress().back(), 100);
        } else {
            EXPECT_TRUE(order.empty());
            EXPECT_EQ(fake->Count().eraseKeys, 0u);
        }
        base.directLink = nullptr;
    }
}

// Faults a loader recovers from within the retries.
TEST_F(FirmwareProgramTest, RetriesRideOutShortFaults) {
    struct Row {
        const char* name;
        Fake::Config config;
        Fake::Faults faults;
    };
    // Each refusal count is one below the attempts the step has: 4 of 5 for the erase key and for
    // blocks, 9 of 10 for the header echo. The last attempt therefore has to succeed for the write
    // to pass.
    const Row rows[] = {
        {"erase key refused 4 times", {}, {.refuseEraseKey = 4}},
        {"block refused 4 times", {}, {.refuseBlockWrites = 4}},
        {"paged block refused 4 times", Paged(4, 30), {.refuseBlockWrites = 4}},
        {"header echo wrong 9 times", Paged(4, 30), {.corruptEchoes = 9}},
        {"busy for 200 status reads", Paged(4, 30), {.busyStatusReads = 200}},
        {"probes unanswered after a long erase", {.eraseWait = 255}, {.silentProbes = 3}},
        {"paged erase takes 20 polls", {.scheme = Fake::Scheme::Paged, .eraseBusyPolls = 20}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Connect(row.config);
        fake->SetFaults(row.faults);
        const auto image = Pattern(300);
        EXPECT_EQ(Write(image), 1);
        EXPECT_EQ(fake->Flash(300), image);
        EXPECT_FALSE(fake->InLoader());
        base.directLink = nullptr;
    }
}

// A failed write leaves the controller in its loader; the next request
// writes it from there without the enter command.
TEST_F(FirmwareProgramTest, FailedWriteEndsWithFailureAndTheRetryNeedsNoEnter) {
    struct Row {
        const char* name;
        Fake::Config config;
        Fake::Faults faults;
    };
    const Row rows[] = {
        {"erase key refused 5 times", {}, {.refuseEraseKey = 5}},
        {"block refused 5 times", {}, {.refuseBlockWrites = 5}},
        {"off the bus after 3 blocks", {}, {.offBusAfterBlocks = 3}},
        {"paged off the bus after 5 blocks", Paged(4, 30), {.offBusAfterBlocks = 5}},
        {"header echo wrong 10 times", Paged(4, 30), {.corruptEchoes = 10}},
        {"always busy", Paged(4, 30), {.alwaysBusy = true}},
        {"a block lost every time", Paged(4, 30), {.dropBlocksOnce = 0x2, .dropBlocksAlways = true}},
        {"missing block outside the page", Paged(4, 30), {.reportOutsideMask = 0x10}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Connect(row.config);
        fake->SetFaults(row.faults);
        const auto image = Pattern(300);
        EXPECT_EQ(Write(image), 0);
        EXPECT_EQ(events.back(), (Event{NotifyWriteEnd, 0}));
        EXPECT_TRUE(fake->InLoader());
        EXPECT_EQ(fake->Count().leaveCommands, 0u);
        // A mask that names a block the page does not carry ends the write:
        // no record for such a block is made up from bytes beyond the page.
        EXPECT_EQ(fake->Count().outsidePageRecords, 0u);

        fake->SetFaults({});
        events.clear();
        EXPECT_EQ(Write(image), 1);
        EXPECT_EQ(fake->Count().enterCommands, 1u);
        EXPECT_EQ(fake->Flash(400), Filled(image, 400));
        EXPECT_FALSE(fake->InLoader());
        base.directLink = nullptr;
    }
}

TEST_F(FirmwareProgramTest, DeviceAlreadyInItsLoaderIsWrittenWithoutEnter) {
    Fake::Config config;
    config.startInLoader = true;
    Connect(config);
    EXPECT_EQ(Write(Pattern(40)), 1);
    EXPECT_EQ(fake->Count().enterCommands, 0u);
    EXPECT_EQ(Milestones(), (std::vector<Event>{{NotifyWriteBegin, 0}, {NotifyDeviceOnline, 1}, {NotifyWriteEnd, 1}}));
}

TEST_F(FirmwareProgramTest, NothingIsSentWithoutImageOrWithoutLoaderProtocol1) {
    Connect({});
    // Counted after Connect, whose identity reads also use the bus. An equal count afterwards
    // means the write sent nothing, not even a probe.
    uint32_t before = fake->Count().transactions;
    // Called directly because Write would hand over an image first.
    EXPECT_EQ(base.ProgramFirmware(), 0);  // no image was ever handed over
    EXPECT_EQ(fake->Count().transactions, before);
    EXPECT_EQ(events, (std::vector<Event>{{NotifyWriteBegin, 0}, {NotifyWriteEnd, 0}}));

    Connect({.loaderProtocol = 2});
    before = fake->Count().transactions;
    EXPECT_EQ(Write(Pattern(40)), 0);
    EXPECT_EQ(fake->Count().transactions, before);
    EXPECT_EQ(events, (std::vector<Event>{{NotifyWriteBegin, 0}, {NotifyWriteEnd, 0}}));
}

TEST_F(FirmwareProgramTest, ControllerThatNeverEntersItsLoaderFails) {
    Connect({});
    // The enter command is repeated 25 times before giving up. The erase key must not follow,
    // since the controller is still running its application.
    fake->SetFaults({.neverEnter = true});
    EXPECT_EQ(Write(Pattern(40)), 0);
    EXPECT_EQ(fake->Count().enterCommands, 25u);
    EXPECT_EQ(fake->Count().eraseKeys, 0u);
    EXPECT_EQ(events.back(), (Event{NotifyWriteEnd, 0}));
}

// How a write ends, and where it leaves the controller. Only a complete
// image in the same controller, running its application again, is success;
// a write given up before the erase sends a controller it put into its
// loader back to its untouched application.
TEST_F(FirmwareProgramTest, HowTheWriteEndsAndWhereItLeavesTheController) {
    using End = FirmwareWriteEnd;
    Fake::Config inLoader;
    inLoader.startInLoader = true;
    Fake::Config pagedBad = Paged(33, 30);
    Fake::Config pagedBadInLoader = pagedBad;
    pagedBadInLoader.startInLoader = true;
    struct Row {
        const char* name;
        Fake::Config config;
        Fake::Faults faults;
        End end;
        bool inLoaderAfter;
        bool erased;
        bool leftAgain;
        bool flashHoldsImage;
    };
    const Row rows[] = {
        {"written", {}, {}, End::Written, false, true, false, true},
        {"never leaves its loader", {}, {.neverLeave = true}, End::StillInBootLoader, true, true, false, true},
        // Nothing answers after the leave commands: it may run its new
        // application or be gone; "still in its boot loader" it is not.
        {"silent once it has left", {}, {.silentAfterLeave = true}, End::NotIdentified, false, true, false, true},
        {"identifier unread after the leave", {}, {.uidSilentAfterLeave = true}, End::NotIdentified, false, true,
         false, true},
        {"another controller after the leave", {}, {.swapUidOnLeave = 0x30}, End::OtherController, false, true, false,
         true},
        {"never enters its loader", {}, {.neverEnter = true}, End::NotEntered, false, false, false, false},
        {"geometry refused, entered by this write", pagedBad, {}, End::Refused, false, false, true, false},
        {"geometry refused, in its loader before", pagedBadInLoader, {}, End::Refused, true, false, false, false},
        {"loader information unanswered", {}, {.refuseInfoReads = 4}, End::Refused, false, false, true, false},
        {"loader timing unanswered", {}, {.refuseTimingReads = 4}, End::Refused, false, false, true, false},
        {"erase key refused", {}, {.refuseEraseKey = 5}, End::Failed, true, true, false, false},
        {"loader protocol 2", {.loaderProtocol = 2}, {}, End::NothingToWrite, false, false, false, false},
    };
    const auto image = Pattern(100);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Connect(row.config);
        fake->SetFaults(row.faults);
        EXPECT_EQ(Write(image), row.end == End::Written ? 1 : 0);
        EXPECT_EQ(events.back(), (Event{NotifyWriteEnd, row.end == End::Written ? 1 : 0}));
        const FirmwareWriteReport report = base.LastWriteReport();
        EXPECT_EQ(static_cast<int>(report.end), static_cast<int>(row.end));
        EXPECT_EQ(report.erased, row.erased);
        EXPECT_EQ(report.leftAgain, row.leftAgain);
        EXPECT_EQ(fake->InLoader(), row.inLoaderAfter);
        EXPECT_EQ(fake->Count().eraseKeys > 0, row.erased && row.end != End::Failed);
        if (row.flashHoldsImage) EXPECT_EQ(fake->Flash(100), image);
        base.directLink = nullptr;
    }
}

// Another controller, in its boot loader too, answers in the middle of the
// transfer after a short silence (its identity reply is the same): the
// write stops there, and it takes nothing but the identity and identifier
// reads, no block and no leave command. A short silence alone (the same
// controller) changes nothing.
TEST_F(FirmwareProgramTest, ControllerSwappedMidTransferIsSentNothingMore) {
    struct Case {
        const char* what;
        Fake::Config config;
    };
    const Case cases[] = {{"simple loader", {}}, {"paged loader", Paged(4, 30)}};
    const auto image = Pattern(2000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Connect(c.config);
        fake->SetFaults({.swapAfterBlocks = 10});
        EXPECT_EQ(Write(image), 0);
        EXPECT_EQ(static_cast<int>(base.LastWriteReport().end), static_cast<int>(FirmwareWriteEnd::Replaced));
        const Fake::Counters n = fake->Count();
        EXPECT_EQ(n.takenAfterSwap, 0u);
        EXPECT_EQ(n.leaveCommands, 0u);
        EXPECT_EQ(n.blockWrites, 10u);
        base.directLink = nullptr;
    }
}

TEST_F(FirmwareProgramTest, ReportsCountTheWrites) {
    Connect({});
    // The serial is 0 before the first write, so a caller can tell a new report from the previous
    // one by the change in number.
    EXPECT_EQ(base.LastWriteReport().serial, 0u);
    Write(Pattern(40));
    Write(Pattern(40));
    EXPECT_EQ(base.LastWriteReport().serial, 2u);
}

TEST_F(FirmwareProgramTest, RequestIsRefusedWithoutLinkDeviceOrBytes) {
    Connect({});
    const auto image = Pattern(10);
    struct Row {
        const char* name;
        uint32_t linkUp;
        uint32_t online;
        uint32_t length;
        const uint8_t* data;
    };
    const Row rows[] = {
        {"no link", 0, 1, 10, image.data()},
        {"no device", 1, 0, 10, image.data()},
        {"length 0", 1, 1, 0, image.data()},
        {"no bytes", 1, 1, 10, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        base.linkUp = row.linkUp;
        base.deviceOnline = row.online;
        EXPECT_EQ(base.RequestFirmwareWrite(row.length, row.data), 0);
        EXPECT_FALSE(base.Loader().WriteRequested());
        EXPECT_EQ(base.Loader().ImageLength(), 0u);
    }
    base.linkUp = 1;
    base.deviceOnline = 1;
    EXPECT_EQ(base.RequestFirmwareWrite(10, image.data()), 1);
    EXPECT_TRUE(base.Loader().WriteRequested());
    EXPECT_EQ(base.Loader().ImageLength(), 10u);
    EXPECT_EQ(events, std::vector<Event>{});  // a request starts nothing by itself
    // The bytes handed over are the ones written.
    EXPECT_EQ(base.ProgramFirmware(), 1);
    EXPECT_EQ(fake->Flash(10), image);
}

TEST_F(FirmwareProgramTest, RequestWhileWritingIsRefusedAndLeavesTheImageAlone) {
    Connect({});
    const auto first = Pattern(200);
    const std::vector<uint8_t> second(64, 0x11);
    std::vector<int> answers;
    // Tries to replace the image from inside the listener, at the begin event and at each progress
    // event. If one attempt were accepted, the 0x11 bytes would end up in the flash.
    onEvent = [&](int32_t code, int32_t) {
        if (code == NotifyWriteBegin || code == NotifyWriteProgress)
            answers.push_back(base.RequestFirmwareWrite(static_cast<uint32_t>(second.size()), second.data()));
    };
    EXPECT_EQ(Write(first), 1);
    // One begin event plus seven progress events, as 200 bytes need seven 32-byte blocks, which
    // fill 224 bytes.
    EXPECT_EQ(answers, std::vector<int>(1 + 7, 0));
    EXPECT_EQ(fake->Flash(224), Filled(first, 224));
    onEvent = nullptr;
    EXPECT_EQ(base.RequestFirmwareWrite(static_cast<uint32_t>(second.size()), second.data()), 1);
}

TEST_F(FirmwareProgramTest, StoppingThePollThreadEndsALongEraseWaitPromptly) {
    Connect({.scheme = Fake::Scheme::Paged});
    base.Loader().SetTiming({});                  // the erase budget is 10 s
    fake->SetFaults({.neverFinishErase = true});
    const auto image = Pattern(100);
    ASSERT_EQ(base.RequestFirmwareWrite(100, image.data()), 1);
    int result = -1;
    CMThread worker;
    worker.Start([&] { result = base.ProgramFirmware(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fake->Count().eraseKeys == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(fake->Count().eraseKeys, 1u);
    const auto stopAt = std::chrono::steady_clock::now();
    worker.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(5));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(events.back(), (Event{NotifyWriteEnd, 0}));
}

// The loaders' retry budgets and settle delays, stated as the loaders need
// them and counted on the bus: one refusal fewer than the budget is ridden
// out, the full budget of refusals ends the write.
TEST_F(FirmwareProgramTest, EachStepTriesAsOftenAsTheLoaderAllows) {
    struct Row {
        const char* step;
        Fake::Config config;
        Fake::Faults ridden;  // budget - 1 refusals (none: no such row)
        Fake::Faults fatal;   // budget refusals
        bool write;
        uint8_t reg;
        int op;
        uint32_t len;
        uint32_t attempts;  // transactions of the step in the failed write
        uint32_t settleMs;  // of every one of them
    };
    Fake::Config longErase;
    longErase.eraseWait = 255;
    const Row rows[] = {
        {"loader information", {}, {.refuseInfoReads = 3}, {.refuseInfoReads = 4}, false, 5, -1, 4, 4, 0},
        {"loader timing", {}, {.refuseTimingReads = 3}, {.refuseTimingReads = 4}, false, 1, -1, 2, 4, 0},
        {"erase key", {}, {.refuseEraseKey = 4}, {.refuseEraseKey = 5}, true, 2, -1, 0, 5, 5},
        {"probe after a long erase", longErase, {.silentProbes = 99}, {.silentProbes = 100}, false, 0, -1, 4, 100, 0},
        {"block number", {}, {.refuseBlockNumbers = 9}, {.refuseBlockNumbers = 10}, true, 3, -1, 0, 10, 2},
        {"simple block", {}, {.refuseBlockWrites = 4}, {.refuseBlockWrites = 5}, true, 4, -1, 0, 5, 0},
        {"page block record", Paged(4, 30), {.refuseBlockWrites = 4}, {.refuseBlockWrites = 5}, true, 7, -1, 0, 5, 0},
        {"page header echo", Paged(4, 30), {.corruptEchoes = 9}, {.corruptEchoes = 10}, true, 6, -1, 0, 10, 0},
        {"page status", Paged(4, 30), {.refuseStatusReads = 9}, {.refuseStatusReads = 10}, false, 6, -1, 5, 10, 0},
        {"paged erase status", Paged(4, 30), {}, {.neverFinishErase = true}, false, 6, -1, 1, 100, 0},
        {"enter command", {}, {}, {.neverEnter = true}, true, 0, CmdEnterLoader, 0, 25, 5},
    };
    const auto image = Pattern(100);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        const bool hasRidden = row.ridden.refuseInfoReads || row.ridden.refuseTimingReads ||
                               row.ridden.refuseEraseKey || row.ridden.silentProbes || row.ridden.refuseBlockNumbers ||
                               row.ridden.refuseBlockWrites || row.ridden.corruptEchoes || row.ridden.refuseStatusReads;
        if (hasRidden) {
            Connect(row.config);
            base.Loader().SetTiming(BackToBack());
            fake->SetFaults(row.ridden);
            EXPECT_EQ(Write(image), 1);
            EXPECT_EQ(fake->Flash(100), image);
        }
        Connect(row.config);
        base.Loader().SetTiming(BackToBack());
        fake->SetFaults(row.fatal);
        EXPECT_EQ(Write(image), 0);
        const auto txns = fake->Of(row.write, row.reg, row.op, row.len);
        EXPECT_EQ(txns.size(), row.attempts);
        for (const auto& t : txns)
            if (t.write) EXPECT_EQ(t.settleMs, row.settleMs);
        EXPECT_EQ(fake->Count().settleRefusals, 0u);
        base.directLink = nullptr;
    }
}

TEST_F(FirmwareProgramTest, LeaveCommandIsSentTwelveTimesWithItsSettleDelay) {
    Connect({});
    fake->SetFaults({.neverLeave = true});
    Write(Pattern(40));
    const auto leaves = fake->Of(true, 0, CmdLeaveLoader);
    EXPECT_EQ(leaves.size(), 12u);
    for (const auto& t : leaves) EXPECT_EQ(t.settleMs, 20u);
    // Each leave command is followed by its pause, then an identity read.
    for (double gap : fake->GapsMs(true, 0, CmdLeaveLoader)) EXPECT_GE(gap, 3.0);
}

// The pauses after a refused step, where they fall on the bus.
TEST_F(FirmwareProgramTest, PausesFallBetweenTheRetriesOfEachStep) {
    struct Row {
        const char* step;
        Fake::Config config;
        Fake::Faults faults;
        bool write;
        uint8_t reg;
        int op;
        uint32_t len;
        // Only a lower bound, because the scheduler can stretch a pause but not shorten it.
        // FastTiming's distinct values tell the enter pause of 2 ms, the retry pause of 4 ms and
        // the poll pause of 1 ms apart.
        double atLeastMs;  // FastTiming's pause of that step
    };
    const Row rows[] = {
        {"enter", {}, {.neverEnter = true}, true, 0, CmdEnterLoader, 0, 2},
        {"erase key", {}, {.refuseEraseKey = 5}, true, 2, -1, 0, 4},
        {"block number", {}, {.refuseBlockNumbers = 10}, true, 3, -1, 0, 4},
        {"block", {}, {.refuseBlockWrites = 5}, true, 4, -1, 0, 4},
        {"paged erase status", Paged(4, 30), {.neverFinishErase = true}, false, 6, -1, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        Connect(row.config);
        fake->SetFaults(row.faults);
        EXPECT_EQ(Write(Pattern(64)), 0);
        const auto gaps = fake->GapsMs(row.write, row.reg, row.op, row.len);
        // Without this check a filter that matches fewer than two transactions would leave the
        // loop below empty and the row would pass unseen.
        ASSERT_FALSE(gaps.empty());
        for (double gap : gaps) EXPECT_GE(gap, row.atLeastMs);
        base.directLink = nullptr;
    }
}

// The waits the controllers' boot loaders need, as they need them.
TEST(FirmwareTimingTest, DefaultsAreTheLoadersWaits) {
    const FirmwareTiming t;
    EXPECT_EQ(t.enterPause, 200ms);
    EXPECT_EQ(t.leavePause, 500ms);
    EXPECT_EQ(t.retryPause, 50ms);
    EXPECT_EQ(t.erasePollPause, 100ms);
    EXPECT_EQ(t.eraseWaitUnit, 10ms);
    EXPECT_EQ(t.pageBusyLimit, 3000ms);
    EXPECT_EQ(t.endPause, 100ms);
    CDeviceBase base;
    EXPECT_EQ(base.Loader().Timing().leavePause, 500ms);
}

// A page that was sent a second time (missing blocks) gets the whole busy
// allowance from its first busy status, not from the start of the page.
TEST_F(FirmwareProgramTest, BusyBoundCountsFromTheFirstBusyStatus) {
    Connect(Paged(4, 30));
    FirmwareTiming timing = base.Loader().Timing();
    timing.pageBusyLimit = 150ms;
    // The loader is slow to take the page's blocks (four refusals 60 ms
    // apart: 240 ms, more than the busy allowance), then busy for a moment.
    timing.retryPause = 60ms;
    base.Loader().SetTiming(timing);
    fake->SetFaults({.refuseBlockWrites = 4, .busyStatusReads = 2});
    const auto image = Pattern(120);
    EXPECT_EQ(Write(image), 1);
    EXPECT_EQ(fake->Flash(120), image);
}

// The enter command needs 5 ms: 4 is refused and counted, 5 is taken. This check is what gives the
// settle counts of the other tests their meaning.
TEST(FirmwareFakeTest, WriteWithAShortSettleDelayIsRefusedUnlessTold) {
    const uint8_t enter[2] = {CmdEnterLoader, static_cast<uint8_t>(~CmdEnterLoader)};
    Fake strict({});
    EXPECT_EQ(strict.DirectWrite(31, 0, enter, 2, 4), 0);
    EXPECT_EQ(strict.DirectWrite(31, 0, enter, 2, 5), 1);
    EXPECT_EQ(strict.Count().settleRefusals, 1u);
    Fake lenient({.ignoreSettle = true});
    EXPECT_EQ(lenient.DirectWrite(31, 0, enter, 2, 0), 1);
}

}  // namespace
