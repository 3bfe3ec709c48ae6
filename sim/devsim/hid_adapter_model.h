// The link adapter as a HID device shows it to the host: its report
// descriptor, the request that arrives as output report 2 and is put on the
// bus at once, the status and data that input report 3 hands back, and the
// probe value of input report 1. Plain logic without any OS call, so that
// the uhid transport (uhid_service.cpp) can give it to a real kernel and a
// test can drive it in-process.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/devsim/sim_controller.h"

namespace devsim {

// Report ids and lengths (after the id byte) as the adapter's descriptor
// declares them: the probe (2 bytes, big-endian protocol level), the
// status report (status, one spare byte, 32 data bytes) and the request
// (bus address, command byte, length - 1, 32 data bytes).
constexpr uint8_t kAdapterProbeReport = 1;
constexpr uint8_t kAdapterRequestReport = 2;
constexpr uint8_t kAdapterStatusReport = 3;
constexpr size_t kAdapterProbeBytes = 2;
constexpr size_t kAdapterStatusBytes = 34;
constexpr size_t kAdapterRequestBytes = 35;

// The status byte of input report 3.
enum class AdapterStatusByte : uint8_t {
    kIdle = 0,   // no request since the plug-in
    kBusy = 1,   // the bus transaction is still running
    kDone = 2,
    kError = 3,  // the controller did not answer on the bus
};

struct HidAdapterConfig {
    // Busy answers to the status report before each result, as an adapter
    // whose bus is slower than the host's polling.
    uint32_t busyPolls = 0;
    // The protocol level input report 1 reports (the tool accepts
    // 0x0100..0x0200).
    uint16_t probeValue = 0x0101;
};

// What the adapter was asked, for the counters printed at the end.
struct HidAdapterCounters {
    uint64_t requests = 0;      // output reports 2 taken
    uint64_t statusReports = 0;  // input reports 3 handed out
    uint64_t busyAnswers = 0;
    uint64_t probes = 0;        // input reports 1 handed out
    uint64_t refused = 0;       // reports the adapter has not (stalled)
};

class HidAdapterModel {
public:
    using Clock = std::chrono::steady_clock;

    HidAdapterModel(SimController& controller, HidAdapterConfig config);

    // The report descriptor the adapter hands the host at enumeration.
    static std::span<const uint8_t> ReportDescriptor();

    // An output report as the host sent it, its report id first. The
    // request goes on the bus at once; its reply (or silence) is what the
    // next status reports tell. false: not a request report (the adapter
    // stalls it).
    bool Output(std::span<const uint8_t> report, Clock::time_point now);
    // Input report `id` as the adapter sends it, its id first; empty for a
    // report the adapter has not (it stalls the request).
    std::vector<uint8_t> Input(uint8_t id, Clock::time_point now);
    // Unplugged: a request in progress is forgotten.
    void Reset();

    const HidAdapterCounters& Counters() const { return counters_; }

private:
    struct Pending {
        bool valid = false;
        AdapterStatusByte status = AdapterStatusByte::kIdle;
        std::array<uint8_t, kMaxTransfer> data{};
        Clock::time_point readyAt{};
        uint32_t busyLeft = 0;
    };
    std::vector<uint8_t> StatusReport(Clock::time_point now);

    SimController& controller_;
    const HidAdapterConfig config_;
    Pending pending_;
    HidAdapterCounters counters_;
};

}  // namespace devsim
