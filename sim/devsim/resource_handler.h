// The resource protocol of a type-3 controller running its application:
// window information, 24-bit addresses, windows opened (and erased) by a
// command, 32-byte blocks, the busy bit, the status byte, and the closing
// command after which the controller restarts and saves its store.
#pragma once

#include <atomic>
#include <cstdint>

#include "sim/devsim/image_store_handler.h"
#include "sim/devsim/resource_store.h"

namespace devsim {

class ResourceHandler : public ImageStoreHandler {
public:
    static constexpr uint8_t kDeviceType = 3;
    // Addresses are 24 bits.
    static constexpr uint32_t kCapacity = 1u << 24;

    explicit ResourceHandler(const ResourceOptions& options);

    const char* Name() const override { return "resource store"; }

    // Writes of the window and data registers that came while the
    // controller was erasing or storing, and were not taken.
    uint32_t BusyRefusals() const { return busyRefusals_; }

private:
    Answer Command(SimController& device, uint8_t code) override;
    Answer Write(SimController& device, uint8_t reg, std::span<const uint8_t> data) override;
    Answer Read(SimController& device, uint8_t reg, std::span<uint8_t> out) override;
    // The other controller has no window open.
    void ForgetWrite() override;

    Answer OpenWindow();
    Answer StoreBlock(SimController& device, std::span<const uint8_t> data);

    ResourceOptions options_;
    uint32_t address_ = 0;
    bool windowOpen_ = false;
    uint32_t windowStart_ = 0;
    uint32_t windowEnd_ = 0;
    // The controller restarted inside its window (fault): blocks without a
    // new window are acknowledged and lost, until one is opened.
    bool windowLost_ = false;
    std::atomic<uint32_t> busyRefusals_{0};
};

}  // namespace devsim
