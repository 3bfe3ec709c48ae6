// The adapter model behind tarvel-devsim --uhid, driven in-process with
// the reports the kernel hands over, and its clock injected.
#include "sim/devsim/hid_adapter_model.h"

#include <gtest/gtest.h>

#include <vector>

#include "link/hid_descriptor.h"

namespace devsim {
namespace {

using namespace std::chrono_literals;
using Clock = HidAdapterModel::Clock;

const Clock::time_point kT0{};

// Output report 2 of a request: address, command byte, length - 1, data.
std::vector<uint8_t> Request(uint8_t address, uint8_t reg, bool write, uint8_t length, std::vector<uint8_t> data = {}) {
    std::vector<uint8_t> report(1 + kAdapterRequestBytes, 0);
    report[0] = kAdapterRequestReport;
    report[1] = address;
    report[2] = static_cast<uint8_t>((write ? 0x80 : 0x00) | (reg & 0x0F) << 3);
    report[3] = static_cast<uint8_t>(length - 1);
    std::copy(data.begin(), data.end(), report.begin() + 4);
    return report;
}

uint8_t StatusOf(const std::vector<uint8_t>& report) { return report.size() > 1 ? report[1] : 0xFF; }

std::vector<uint8_t> DataOf(const std::vector<uint8_t>& report, size_t n) {
    return {report.begin() + 3, report.begin() + 3 + static_cast<std::ptrdiff_t>(n)};
}

constexpr uint8_t kBusy = static_cast<uint8_t>(AdapterStatusByte::kBusy);
constexpr uint8_t kDone = static_cast<uint8_t>(AdapterStatusByte::kDone);
constexpr uint8_t kError = static_cast<uint8_t>(AdapterStatusByte::kError);
constexpr uint8_t kIdle = static_cast<uint8_t>(AdapterStatusByte::kIdle);

// The descriptor declares what the link needs: input report 3 of 34 bytes
// and output report 2 of 35, each with its id byte.
TEST(DevsimHidAdapter, TheDescriptorDeclaresTheReportsTheLinkNeeds) {
    const auto d = HidAdapterModel::ReportDescriptor();
    HidReportLengths lengths;
    ASSERT_TRUE(ParseHidReportLengths(d.data(), d.size(), lengths));
    EXPECT_EQ(lengths.input, 35);
    EXPECT_EQ(lengths.output, 36);
}

// A request goes on the bus when it arrives; the status report hands back
// the controller's answer (the identify command, then the identity read).
TEST(DevsimHidAdapter, ARequestIsAnsweredThroughTheStatusReport) {
    SimController controller({}, {}, {});
    HidAdapterModel adapter(controller, {});
    EXPECT_EQ(StatusOf(adapter.Input(kAdapterStatusReport, kT0)), kIdle);
    ASSERT_TRUE(adapter.Output(Request(31, 0, true, 2, {0x04, 0xFB}), kT0));
    EXPECT_EQ(StatusOf(adapter.Input(kAdapterStatusReport, kT0)), kDone);
    ASSERT_TRUE(adapter.Output(Request(31, 0, false, 10), kT0));
    const std::vector<uint8_t> status = adapter.Input(kAdapterStatusReport, kT0);
    ASSERT_EQ(status.size(), 1 + kAdapterStatusBytes);
    EXPECT_EQ(status[0], kAdapterStatusReport);
    EXPECT_EQ(StatusOf(status), kDone);
    const auto identity = controller.IdentityReply();
    EXPECT_EQ(DataOf(status, identity.size()), std::vector<uint8_t>(identity.begin(), identity.end()));
    // Unplugged and back: nothing is pending.
    adapter.Reset();
    EXPECT_EQ(StatusOf(adapter.Input(kAdapterStatusReport, kT0)), kIdle);
    EXPECT_EQ(adapter.Counters().requests, 2u);
}

// Busy before the result: the configured polls, and a reply the controller
// holds back until its time has come (on the injected clock).
TEST(DevsimHidAdapter, BusyUntilTheResultIsThere) {
    struct Row {
        const char* name;
        uint32_t busyPolls;
        uint32_t delayMs;
        std::vector<Clock::time_point> polls;
        std::vector<uint8_t> statuses;
    };
    const Row rows[] = {
        {"two busy polls", 2, 0, {kT0, kT0, kT0, kT0}, {kBusy, kBusy, kDone, kDone}},
        {"reply held back 50 ms", 0, 50, {kT0, kT0 + 49ms, kT0 + 50ms}, {kBusy, kBusy, kDone}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FaultPlan faults;
        faults.delayMs = r.delayMs;
        SimController controller({}, {}, faults);
        HidAdapterModel adapter(controller, {r.busyPolls, 0x0101});
        ASSERT_TRUE(adapter.Output(Request(31, 0, true, 2, {0x04, 0xFB}), kT0));
        std::vector<uint8_t> seen;
        for (Clock::time_point at : r.polls) seen.push_back(StatusOf(adapter.Input(kAdapterStatusReport, at)));
        EXPECT_EQ(seen, r.statuses);
    }
}

// A controller that does not answer is a bus error; reports the adapter
// has not are stalled (and counted), the probe tells its protocol level.
TEST(DevsimHidAdapter, SilenceErrorsAndReportsItHasNot) {
    SimController controller({}, {}, {});
    HidAdapterModel adapter(controller, {0, 0x0123});
    ASSERT_TRUE(adapter.Output(Request(5, 0, true, 2, {0x04, 0xFB}), kT0));  // nobody at address 5
    EXPECT_EQ(StatusOf(adapter.Input(kAdapterStatusReport, kT0)), kError);
    EXPECT_EQ(adapter.Input(kAdapterProbeReport, kT0), (std::vector<uint8_t>{kAdapterProbeReport, 0x01, 0x23}));
    EXPECT_TRUE(adapter.Input(9, kT0).empty());
    std::vector<uint8_t> other = Request(31, 0, true, 2, {0x04, 0xFB});
    other[0] = 5;
    EXPECT_FALSE(adapter.Output(other, kT0));
    EXPECT_FALSE(adapter.Output({}, kT0));
    EXPECT_EQ(adapter.Counters().refused, 3u);
    EXPECT_EQ(adapter.Counters().probes, 1u);
}

// A report cut short carries the first bytes of its block; the rest reads
// as zeros: the identify command without its complement is no command,
// and a plain write to register 0 goes unanswered.
TEST(DevsimHidAdapter, AShortOutputReportCarriesItsFirstBytes) {
    SimController controller({}, {}, {});
    HidAdapterModel adapter(controller, {});
    std::vector<uint8_t> report = Request(31, 0, true, 2, {0x04, 0xFB});
    report.resize(5);  // id, address, command, length, first data byte
    ASSERT_TRUE(adapter.Output(report, kT0));
    EXPECT_EQ(StatusOf(adapter.Input(kAdapterStatusReport, kT0)), kError);
    ASSERT_TRUE(adapter.Output(Request(31, 0, true, 2, {0x04, 0xFB}), kT0));
    EXPECT_EQ(StatusOf(adapter.Input(kAdapterStatusReport, kT0)), kDone);
}

}  // namespace
}  // namespace devsim
