// A type-6 controller (turbine controller) running its application: the
// live status record, the parameter, settings and name blocks, and the
// resource protocol (loader state with its ready signature, block time and
// busy bit; 16-bit block offsets; 32-byte blocks that read back as stored;
// the finish command, after which the store is saved).
#pragma once

#include <array>
#include <cstdint>

#include "sim/devsim/image_store_handler.h"
#include "sim/devsim/resource_store.h"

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

class TurbineHandler : public ImageStoreHandler {
public:
    static constexpr uint8_t kDeviceType = 6;
    // Offsets are 16 bits.
    static constexpr uint32_t kCapacity = 1u << 16;

    TurbineHandler(const TurbineConfig& config, const ResourceOptions& options);

    const char* Name() const override { return "turbine controller"; }

private:
    Answer Write(SimController& device, uint8_t reg, std::span<const uint8_t> data) override;
    Answer Read(SimController& device, uint8_t reg, std::span<uint8_t> out) override;

    Answer ReadStatus(std::span<uint8_t> out) const;

    TurbineConfig config_;
    uint16_t offset_ = 0;
    Clock::time_point start_ = Clock::now();
};

}  // namespace devsim
