#include "sim/devsim/resource_handler.h"

#include <algorithm>

namespace devsim {

namespace {

constexpr uint8_t kRegWindow = 1;
constexpr uint8_t kRegData = 2;
constexpr uint8_t kRegStatus = 5;
constexpr uint8_t kOpSetAddress = 0x03;
constexpr uint8_t kOpOpenWindow = 0x02;
constexpr size_t kSetAddressLength = 5;
constexpr size_t kWindowInfoLength = 11;
// Bytes of the window information that carry the window size; the others
// describe the store and mean nothing to the tool.
constexpr size_t kWindowSizeAt = 6;

}  // namespace

ResourceHandler::ResourceHandler(const ResourceOptions& options)
    : ImageStoreHandler(kDeviceType, kCapacity, options), options_(options) {}

Answer ResourceHandler::Command(SimController& device, uint8_t code) {
    if (code != kCmdCloseResource) return Answer::kPass;
    // The write is over: the controller keeps its store and restarts its
    // application to load the new resources.
    WriteEnded(device, "the application restarts with the version the options give (fault)");
    windowOpen_ = false;
    device.Restart(false, std::chrono::milliseconds(options_.restartMs));
    return Answer::kReply;
}

void ResourceHandler::ForgetWrite() {
    windowOpen_ = false;
    windowLost_ = false;
}

Answer ResourceHandler::Write(SimController& device, uint8_t reg, std::span<const uint8_t> data) {
    if (reg != kRegWindow && reg != kRegData) return Answer::kPass;
    // While it erases or stores, the controller takes no command.
    if (Busy(Clock::now())) {
        ++busyRefusals_;
        return Answer::kSilent;
    }
    if (reg == kRegData) return data.size() == kBlockLength ? StoreBlock(device, data) : Answer::kSilent;
    if (IsOp(data, kOpSetAddress, kSetAddressLength)) {
        address_ = data[2] | (data[3] << 8) | (static_cast<uint32_t>(data[4]) << 16);
        return Answer::kReply;
    }
    if (IsOp(data, kOpOpenWindow, 2)) return OpenWindow();
    return Answer::kSilent;
}

Answer ResourceHandler::OpenWindow() {
    if (options_.windowSize == 0) return Answer::kSilent;
    // A window spans whole blocks; opening it erases them.
    const uint32_t span = (options_.windowSize + kBlockLength - 1) / kBlockLength * kBlockLength;
    windowOpen_ = true;
    windowLost_ = false;
    windowStart_ = address_;
    windowEnd_ = std::min<uint32_t>(kCapacity, address_ + span);
    MutableStore().Erase(windowStart_, windowEnd_ - windowStart_);
    BusyFor(options_.openBusyMs);
    return Answer::kReply;
}

Answer ResourceHandler::StoreBlock(SimController& device, std::span<const uint8_t> data) {
    // After a restart inside its window the controller takes blocks on the
    // bus and drops them: the tool must open a window again.
    if (windowLost_ && !windowOpen_) {
        device.HandlerNote("block acknowledged and lost: no window is open since the restart");
        return Answer::kReply;
    }
    // A block outside the open window is not stored: the tool must open a
    // window at the block's address first.
    if (!windowOpen_ || address_ < windowStart_ || address_ + kBlockLength > windowEnd_) return Answer::kSilent;
    if (FaultState().RefuseBlock()) return Answer::kSilent;
    if (!MutableStore().Write(address_, data.data(), kBlockLength)) return Answer::kSilent;
    if (BlockStored(device, options_.blockBusyMs) == ResourceFaultState::AfterBlock::Restart) {
        windowOpen_ = false;
        windowLost_ = true;
        device.Restart(false, std::chrono::milliseconds(FaultState().Faults().restartMs));
        device.HandlerNote("restarts inside its window (fault): the window is gone");
    }
    return Answer::kReply;
}

Answer ResourceHandler::Read(SimController&, uint8_t reg, std::span<uint8_t> out) {
    if (reg != kRegWindow && reg != kRegStatus) return Answer::kPass;
    if (reg == kRegStatus) {
        if (out.size() != 1) return Answer::kSilent;
        out[0] = options_.statusByte;
        return Answer::kReply;
    }
    if (out.size() == 1) {
        out[0] = Busy(Clock::now()) ? 1 : 0;
        return Answer::kReply;
    }
    if (out.size() != kWindowInfoLength) return Answer::kSilent;
    const uint32_t capacityKiB = kCapacity / 1024;
    out[0] = static_cast<uint8_t>(capacityKiB);
    out[1] = static_cast<uint8_t>(capacityKiB >> 8);
    out[kWindowSizeAt] = static_cast<uint8_t>(options_.windowSize);
    out[kWindowSizeAt + 1] = static_cast<uint8_t>(options_.windowSize >> 8);
    return Answer::kReply;
}

}  // namespace devsim
