#include "sim/devsim/hid_adapter_model.h"

#include <algorithm>

namespace devsim {

namespace {

// Written out item by item rather than taken from the tool's own code, so
// that the kernel's parser, not the tool's, decides what it declares.
constexpr uint8_t kDescriptor[] = {
    0x06, 0x00, 0xFF,  // usage page: vendor defined (0xFF00)
    0x09, 0x01,        // usage 1
    0xA1, 0x01,        // collection: application
    0x15, 0x00,        //   logical minimum 0
    0x26, 0xFF, 0x00,  //   logical maximum 255
    0x75, 0x08,        //   report size: 8 bits
    0x85, kAdapterProbeReport,
    0x09, 0x02,                                          //   usage 2
    0x95, static_cast<uint8_t>(kAdapterProbeBytes),     //   report count
    0x81, 0x02,                                          //   input: data, variable, absolute
    0x85, kAdapterStatusReport,
    0x09, 0x03,                                          //   usage 3
    0x95, static_cast<uint8_t>(kAdapterStatusBytes),    //   report count
    0x81, 0x02,                                          //   input
    0x85, kAdapterRequestReport,
    0x09, 0x04,                                          //   usage 4
    0x95, static_cast<uint8_t>(kAdapterRequestBytes),   //   report count
    0x91, 0x02,                                          //   output: data, variable, absolute
    0xC0,              // end collection
};

// Request block: bus address, command byte (bit 7 write, bits 6..3 the
// register), length - 1, then the data of a write.
constexpr size_t kRequestDataOffset = 3;
constexpr uint8_t kWriteBit = 0x80;

}  // namespace

HidAdapterModel::HidAdapterModel(SimController& controller, HidAdapterConfig config)
    : controller_(controller), config_(config) {}

std::span<const uint8_t> HidAdapterModel::ReportDescriptor() { return kDescriptor; }

bool HidAdapterModel::Output(std::span<const uint8_t> report, Clock::time_point now) {
    if (report.empty() || report[0] != kAdapterRequestReport) {
        ++counters_.refused;
        return false;
    }
    ++counters_.requests;
    // A report shorter than the block carries its first bytes only; the
    // rest reads as zeros, as the adapter's buffer would.
    std::array<uint8_t, kAdapterRequestBytes> block{};
    std::copy_n(report.begin() + 1, std::min(report.size() - 1, block.size()), block.begin());
    BusRequest bus;
    bus.address = block[0];
    bus.write = (block[1] & kWriteBit) != 0;
    bus.reg = static_cast<uint8_t>((block[1] >> 3) & 0x0F);
    bus.length = static_cast<uint8_t>(std::min<size_t>(size_t{block[2]} + 1, kMaxTransfer));
    std::copy_n(block.begin() + kRequestDataOffset, bus.length, bus.data.begin());

    const Outcome outcome = controller_.Transact(bus);
    pending_ = {};
    pending_.valid = true;
    pending_.readyAt = now + outcome.delay;
    pending_.busyLeft = config_.busyPolls;
    if (!outcome.reply || (!bus.write && outcome.data.size() < bus.length)) {
        pending_.status = AdapterStatusByte::kError;
    } else {
        pending_.status = AdapterStatusByte::kDone;
        std::copy_n(outcome.data.begin(), std::min(outcome.data.size(), pending_.data.size()), pending_.data.begin());
    }
    return true;
}

std::vector<uint8_t> HidAdapterModel::StatusReport(Clock::time_point now) {
    ++counters_.statusReports;
    std::vector<uint8_t> report(1 + kAdapterStatusBytes, 0);
    report[0] = kAdapterStatusReport;
    if (!pending_.valid) return report;  // idle: nothing was asked
    // A reply the controller holds back, or the busy answers of a slow
    // bus, come before the result.
    if (pending_.busyLeft > 0 || now < pending_.readyAt) {
        if (pending_.busyLeft > 0) --pending_.busyLeft;
        ++counters_.busyAnswers;
        report[1] = static_cast<uint8_t>(AdapterStatusByte::kBusy);
        return report;
    }
    report[1] = static_cast<uint8_t>(pending_.status);
    if (pending_.status == AdapterStatusByte::kDone)
        std::copy(pending_.data.begin(), pending_.data.end(), report.begin() + 3);
    return report;
}

std::vector<uint8_t> HidAdapterModel::Input(uint8_t id, Clock::time_point now) {
    if (id == kAdapterStatusReport) return StatusReport(now);
    if (id == kAdapterProbeReport) {
        ++counters_.probes;
        return {kAdapterProbeReport, static_cast<uint8_t>(config_.probeValue >> 8),
                static_cast<uint8_t>(config_.probeValue & 0xFF)};
    }
    ++counters_.refused;
    return {};
}

void HidAdapterModel::Reset() { pending_ = {}; }

}  // namespace devsim
