// Resource writes of a type-3 and a type-6 controller over the socket link
// (and the serial link on a pty) against tarvel-devsim: the poll thread finds the controller, the worker of
// its type writes the image, and the simulated resource store ends up
// holding exactly the image (0xFF after its end in the last block). Also the
// whole firmware change (firmware image through the boot loader, then the
// resource image, as the main window sequences them), and injected faults,
// which end the write with the failure notification in bounded time after
// which a new request succeeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "resource_e2e_fixture.h"

namespace rese2e {
namespace {

using namespace std::chrono_literals;

// Bounded but generous: a type-3 write waits 3 s before it starts and 1.5 s
// after the closing command; the machines are shared.
constexpr auto kWriteTimeout = 90s;
const char* const kOffBusMs = "9000";

struct Family {
    const char* name;
    uint16_t type;
    int32_t end;  // the worker's end notification
};
const Family kType3{"type 3", CDeviceResource::kDeviceType, NotifyResourceEnd};
const Family kType6{"type 6", CDeviceTurbine::kDeviceType, NotifyTurbineWriteEnd};

int SetImage(DeviceSide& side, const Family& f, const std::vector<uint8_t>& image) {
    const auto n = static_cast<uint32_t>(image.size());
    return f.type == kType3.type ? side.resource.SetImage(image.data(), n) : side.turbine.SetImage(image.data(), n);
}

bool Writing(DeviceSide& side, const Family& f) {
    return f.type == kType3.type ? side.resource.WriteRunning() : side.turbine.WriteRunning();
}

TEST(ResourceEndToEnd, StoreHoldsTheImage) {
    struct Case {
        Family family;
        bool pty;
        std::vector<std::string> args;
        size_t length;
    };
    const Case cases[] = {
        {kType3, false, {"--type", "3", "--resource-window", "600"}, 2500},
        {kType6, false, {"--type", "6"}, 1000},
        {kType3, true, {"--type", "3", "--resource-window", "600"}, 2500},
        {kType6, true, {"--type", "6"}, 1000},
    };
    const bool havePty = DevsimHasPty();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family.name) + (c.pty ? " over the serial link" : " over the socket link"));
        if (c.pty && !havePty) continue;
        TempDir dir;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--resource-out", dir.Path("store.bin")});
        Devsim sim;
        ASSERT_TRUE(sim.Start(args, c.pty)) << sim.Error();
        DeviceSide side(sim);
        ASSERT_TRUE(side.WaitOnline(c.family.type));

        const auto image = Pattern(c.length);
        const size_t from = side.EventCount();
        ASSERT_EQ(SetImage(side, c.family, image), 1);
        EXPECT_EQ(side.WaitFor(c.family.end, from, kWriteTimeout), 1);
        EXPECT_EQ(ReadFile(dir.Path("store.bin")), Padded(image));
    }
}

TEST(ResourceEndToEnd, TypeThreeDeviceIsAnnouncedAgainAfterTheWrite) {
    TempDir dir;
    Devsim sim;
    ASSERT_TRUE(sim.Start({"--type", "3", "--resource-status", "7", "--resource-out", dir.Path("store.bin")}))
        << sim.Error();
    DeviceSide side(sim);
    ASSERT_TRUE(side.WaitOnline(3));
    ASSERT_TRUE(WaitUntil([&] { return side.resource.StatusByte() == 7; }, 10s));
    const size_t from = side.EventCount();
    ASSERT_EQ(side.resource.SetImage(Pattern(64).data(), 64), 1);
    ASSERT_EQ(side.WaitFor(NotifyResourceEnd, from, kWriteTimeout), 1);
    // The closing command restarts the controller; it is identified and
    // announced again, and its status byte read once more.
    EXPECT_EQ(side.WaitFor(NotifyDeviceOnline, from, 1s), 1);
    EXPECT_EQ(side.WaitFor(NotifyResourceQuery, from, 10s), 0);
    EXPECT_TRUE(side.WaitOnline(3));
}

TEST(ResourceEndToEnd, TurbineParametersComeFromTheDevice) {
    Devsim sim;
    ASSERT_TRUE(sim.Start({"--type", "6", "--turbine-name", "north pump"})) << sim.Error();
    DeviceSide side(sim);
    ASSERT_TRUE(side.WaitOnline(6));
    ASSERT_EQ(side.WaitFor(NotifyTurbineParams, 0, 10s), 0);
    char16_t text[32] = {};
    ASSERT_EQ(side.turbine.GetParamText(0, text, nullptr), 1);
    EXPECT_EQ(std::u16string(text), u"north pump");
    EXPECT_EQ(side.WaitFor(NotifyTurbineStatus, 0, 10s), 0);
}

// Both stages, sequenced as the main window does: the firmware image to the
// multiplexer, and at the successful end of that write the resource image
// to the worker of the device's type.
TEST(ResourceEndToEnd, FirmwareThenResource) {
    for (const Family& f : {kType3, kType6}) {
        SCOPED_TRACE(f.name);
        TempDir dir;
        Devsim sim;
        ASSERT_TRUE(sim.Start({"--type", std::to_string(f.type), "--flash-out", dir.Path("flash.bin"),
                               "--resource-out", dir.Path("store.bin"), "--loader-restart-ms", "100"}))
            << sim.Error();
        const auto firmware = Pattern(3000, 7);
        const auto resource = Pattern(700, 9);
        DeviceSide side(sim, [&](DeviceSide& s, int32_t code, int32_t value) {
            if (code == NotifyWriteEnd && value == 1) SetImage(s, f, resource);
        });
        ASSERT_TRUE(side.WaitOnline(f.type));
        ASSERT_EQ(side.base.RequestFirmwareWrite(static_cast<uint32_t>(firmware.size()), firmware.data()), 1);
        EXPECT_EQ(side.WaitFor(NotifyWriteEnd, 0, kWriteTimeout), 1);
        EXPECT_EQ(side.WaitFor(f.end, 0, kWriteTimeout), 1);
        const auto flash = ReadFile(dir.Path("flash.bin"));
        ASSERT_GE(flash.size(), firmware.size());
        EXPECT_EQ(std::vector<uint8_t>(flash.begin(), flash.begin() + static_cast<long>(firmware.size())), firmware);
        EXPECT_EQ(ReadFile(dir.Path("store.bin")), Padded(resource));
    }
}

// One line of tarvel-devsim's transcript: direction, register, length and
// the bytes written.
struct TraceTxn {
    bool write;
    unsigned reg, len;
    std::string bytes;
};

std::vector<TraceTxn> ReadTrace(const std::string& path) {
    std::vector<TraceTxn> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        char dir = 0;
        unsigned address = 0, reg = 0, len = 0;
        int at = 0;
        if (std::sscanf(line.c_str(), "%*u %*f ms %c a=%u r=%u n=%u%n", &dir, &address, &reg, &len, &at) != 4)
            continue;
        TraceTxn t{dir == 'W', reg, len, ""};
        const size_t open = line.find('[', static_cast<size_t>(at));
        if (t.write && open != std::string::npos) t.bytes = line.substr(open + 1, line.find(']', open) - open - 1);
        out.push_back(t);
    }
    return out;
}

// While the controller runs its boot loader the workers leave the bus
// alone: no read of an application register reaches it between the enter
// and the last leave command (each would hold the link for its whole reply
// wait), and nothing comes between a block number and its block. Over the
// serial link, where an unanswered read costs the most.
TEST(ResourceEndToEnd, NoApplicationTrafficWhileTheBootLoaderRuns) {
    if (!DevsimHasPty()) GTEST_SKIP() << "tarvel-devsim has no pty transport";
    struct Case {
        Family family;
        std::vector<std::pair<unsigned, unsigned>> application;  // reads: register, length
    };
    const Case cases[] = {
        {kType3, {{5, 1}, {1, 11}, {1, 1}}},
        {kType6, {{1, 19}, {2, 32}, {3, 32}, {7, 6}, {7, 3}, {9, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family.name);
        TempDir dir;
        Devsim sim;
        ASSERT_TRUE(sim.Start({"--type", std::to_string(c.family.type), "--trace", dir.Path("trace.txt"),
                               "--loader-restart-ms", "100", "--loader-block-delay", "0"},
                              true))
            << sim.Error();
        DeviceSide side(sim, [&](DeviceSide& s, int32_t code, int32_t value) {
            if (code == NotifyWriteEnd && value == 1) SetImage(s, c.family, Pattern(200, 5));
        });
        ASSERT_TRUE(side.WaitOnline(c.family.type));
        const auto firmware = Pattern(4000, 7);
        ASSERT_EQ(side.base.RequestFirmwareWrite(static_cast<uint32_t>(firmware.size()), firmware.data()), 1);
        ASSERT_EQ(side.WaitFor(NotifyWriteEnd, 0, kWriteTimeout), 1);
        ASSERT_EQ(side.WaitFor(c.family.end, 0, kWriteTimeout), 1);
        const auto txns = ReadTrace(dir.Path("trace.txt"));
        size_t enter = txns.size(), leave = 0;
        for (size_t i = 0; i < txns.size(); ++i) {
            if (txns[i].write && txns[i].reg == 0 && txns[i].bytes == "02 FD" && enter == txns.size()) enter = i;
            if (txns[i].write && txns[i].reg == 0 && txns[i].bytes == "01 FE") leave = i;
        }
        ASSERT_LT(enter, leave);
        int blocks = 0;
        for (size_t i = enter; i <= leave; ++i) {
            const TraceTxn& t = txns[i];
            for (const auto& [reg, len] : c.application)
                EXPECT_FALSE(!t.write && t.reg == reg && t.len == len)
                    << "application read r=" << reg << " n=" << len << " at " << i;
            if (t.write && t.reg == 3) {
                ++blocks;
                ASSERT_LT(i + 1, txns.size());
                // The serial link may send a write twice; the block follows.
                size_t next = i + 1;
                while (next < txns.size() && txns[next].write && txns[next].reg == 3) ++next;
                EXPECT_TRUE(next < txns.size() && txns[next].write && txns[next].reg == 4)
                    << "something came between block number and block at " << i;
            }
        }
        EXPECT_EQ(blocks >= 125, true) << blocks;
    }
}

// Writes the image against a controller with the fault, expects the failure
// notification in bounded time, then a second request that succeeds.
void FailThenRetry(const Family& family, std::vector<std::string> args) {
    TempDir dir;
    const std::string trace = dir.Path("trace");
    args.insert(args.end(), {"--resource-out", dir.Path("store.bin"), "--trace", trace});
    Devsim sim;
    ASSERT_TRUE(sim.Start(args)) << sim.Error();
    DeviceSide side(sim);
    ASSERT_TRUE(side.WaitOnline(family.type));

    const auto image = Pattern(600);
    size_t from = side.EventCount();
    ASSERT_EQ(SetImage(side, family, image), 1);
    EXPECT_EQ(side.WaitFor(family.end, from, kWriteTimeout), 0);

    // Each fault happens once: the next request writes the whole image,
    // once the controller answers the poll thread again (one that left the
    // bus is back, and found again if it was counted as lost).
    ASSERT_TRUE(WaitUntil([&] { return !Writing(side, family); }, 10s));
    const size_t polledBefore = e2e::TraceIdentifies(trace).size();
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<bool> answered = e2e::TraceIdentifies(trace);
            return std::find(answered.begin() + static_cast<long>(std::min(polledBefore, answered.size())),
                             answered.end(), true) != answered.end();
        },
        kWriteTimeout));
    ASSERT_TRUE(side.WaitOnline(family.type));
    from = side.EventCount();
    ASSERT_EQ(SetImage(side, family, image), 1);
    EXPECT_EQ(side.WaitFor(family.end, from, kWriteTimeout), 1);
    EXPECT_EQ(ReadFile(dir.Path("store.bin")), Padded(image));
}

struct FaultCase {
    const char* name;
    Family family;
    std::vector<std::string> args;
};

// The case by its name in test reports.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const FaultCase kFaultCases[] = {
    {"TypeThreeRefuses199BlockWrites", kType3, {"--type", "3", "--resource-refuse-blocks", "199"}},
    {"TypeSixCorruptsAReadBack", kType6, {"--type", "6", "--resource-corrupt-readback", "1"}},
    {"TypeSixRefuses9BlockWrites", kType6, {"--type", "6", "--resource-refuse-blocks", "9"}},
    // Off the bus for longer than the retries of one step last (about 4 s
    // of block retries over the socket link, 2 s of busy polls).
    {"TypeThreeFallsOffTheBusMidWrite", kType3,
     {"--type", "3", "--resource-window", "256", "--resource-off-bus-after", "4", "--resource-off-bus-ms", kOffBusMs}},
    {"TypeSixFallsOffTheBusMidWrite", kType6,
     {"--type", "6", "--resource-off-bus-after", "3", "--resource-off-bus-ms", kOffBusMs}},
};

class ResourceFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ResourceFaults, FailTheWriteAndTheRetrySucceeds) {
    const FaultCase& c = GetParam();
    FailThenRetry(c.family, c.args);
}

INSTANTIATE_TEST_SUITE_P(ResourceEndToEnd, ResourceFaults, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rese2e
