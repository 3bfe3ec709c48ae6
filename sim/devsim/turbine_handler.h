// A type-6 controller (turbine controller) running its application: the
// live status record, the parameter, settings and name blocks, and the
// resource protocol (loader state with its ready signature, block time and
// busy bit; 16-bit block offsets; 32-byte blocks that read back as stored;
// the finish command, after which the store is saved).
#pragma once

#include <array>
#include <chrono>
#include <string>

#include "sim/devsim/resource_store.h"
#include "sim/devsim/sim_controller.h"

namespace devsim {

struct TurbineConfig {
    // Loader state: byte 0 (0xA in the high nibble when ready; the busy bit
    // is added while a block is stored) and the block time in ms.
    std::array<uint8_t, 2> loaderState{0xA0, 2};
    // How long storing a block keeps the loader busy.
    uint32_t blockBusyMs = 2;
    std::array<uint8_t, 32> params{};
    std::array<uint8_t, 6> settings{0, 0, 0, 0, 50, 100};
    std::array<uint8_t, 32> name{};
    std::array<uint8_t, 19> status{};
    TurbineConfig();
};

class TurbineHandler : public RegisterHandler {
public:
    static constexpr uint8_t kDeviceType = 6;
    // Offsets are 16 bits.
    static constexpr uint32_t kCapacity = 1u << 16;

    TurbineHandler(const TurbineConfig& config, const ResourceOptions& options);

    const char* Name() const override { return "turbine controller"; }
    Answer OnCommand(SimController& device, uint8_t code) override;
    Answer OnWrite(SimController& device, uint8_t reg, std::span<const uint8_t> data) override;
    Answer OnRead(SimController& device, uint8_t reg, std::span<uint8_t> out) override;
    void OnReplaced(SimController& device) override;

    const ResourceStore& Store() const { return store_; }

private:
    using Clock = std::chrono::steady_clock;

    bool Mine(SimController& device) const;
    bool Busy(Clock::time_point now) const { return faults_.StayBusy() || now < busyUntil_; }
    Answer ReadStatus(std::span<uint8_t> out) const;
    // The store is saved to --resource-out (the first controller's only).
    void Save();

    TurbineConfig config_;
    std::string outPath_;
    ResourceStore store_{kCapacity};
    ResourceFaultState faults_;
    uint16_t offset_ = 0;
    // Another controller answers: its store is not the one of --resource-out.
    bool replaced_ = false;
    Clock::time_point busyUntil_{};
    Clock::time_point start_ = Clock::now();
};

}  // namespace devsim
