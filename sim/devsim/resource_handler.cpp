#include "sim/devsim/resource_handler.h"

#include <algorithm>
#include <cstdio>

namespace devsim {

namespace {

constexpr uint8_t kRegWindow = 1;
constexpr uint8_t kRegData = 2;
constexpr uint8_t kRegStatus = 5;
constexpr uint8_t kOpSetAddress = 0x03;
constexpr uint8_t kOpOpenWindow = 0x02;
constexpr size_t kSetAddressLength = 5;
constexpr size_t kWindowInfoLength = 11;
constexpr size_t kBlockLength = 32;
// Bytes of the window information that carry the window size; the others
// describe the store and mean nothing to the tool.
constexpr size_t kWindowSizeAt = 6;

bool IsOp(std::span<const uint8_t> data, uint8_t op, size_t length) {
    return data.size() == length && data[0] == op && data[1] == static_cast<uint8_t>(~op);
}

}  // namespace

ResourceHandler::ResourceHandler(const ResourceOptions& options) : options_(options), faults_(options.faults) {}

bool ResourceHandler::Mine(SimController& device) const {
    const DeviceState& s = device.State();
    return s.deviceType == kDeviceType && !s.inBootLoader;
}

Answer ResourceHandler::OnCommand(SimController& device, uint8_t code) {
    if (!Mine(device)) return Answer::kPass;
    if (faults_.OffBus()) return Answer::kSilent;
    if (code != kCmdCloseResource) return Answer::kPass;
    // The write is over: the controller keeps its store and restarts its
    // application to load the new resources.
    Save();
    windowOpen_ = false;
    if (const auto& v = faults_.Faults().versionAfter) {
        device.State().SetApp(*v);
        device.HandlerNote("the application restarts with the version the options give (fault)");
    }
    device.Restart(false, std::chrono::milliseconds(options_.restartMs));
    return Answer::kReply;
}

void ResourceHandler::Save() {
    if (replaced_) return;
    std::string error;
    if (!store_.Save(options_.outPath, &error)) std::fprintf(stderr, "tarvel-devsim: %s\n", error.c_str());
}

void ResourceHandler::OnReplaced(SimController&) {
    // The first controller's store stays as it was; the other one has a
    // store of its own and no window open.
    Save();
    replaced_ = true;
    store_ = ResourceStore(kCapacity);
    windowOpen_ = false;
    windowLost_ = false;
}

Answer ResourceHandler::OnWrite(SimController& device, uint8_t reg, std::span<const uint8_t> data) {
    if (!Mine(device)) return Answer::kPass;
    // Off the bus nothing is answered, not even the identity.
    if (faults_.OffBus()) return Answer::kSilent;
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
    store_.Erase(windowStart_, windowEnd_ - windowStart_);
    busyUntil_ = Clock::now() + std::chrono::milliseconds(options_.openBusyMs);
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
    if (faults_.RefuseBlock()) return Answer::kSilent;
    if (!store_.Write(address_, data.data(), kBlockLength)) return Answer::kSilent;
    busyUntil_ = Clock::now() + std::chrono::milliseconds(options_.blockBusyMs);
    switch (faults_.BlockStored()) {
        case ResourceFaultState::AfterBlock::Swap: device.ReplaceByAnother(false); break;
        case ResourceFaultState::AfterBlock::Restart:
            windowOpen_ = false;
            windowLost_ = true;
            device.Restart(false, std::chrono::milliseconds(faults_.Faults().restartMs));
            device.HandlerNote("restarts inside its window (fault): the window is gone");
            break;
        case ResourceFaultState::AfterBlock::Nothing: break;
    }
    return Answer::kReply;
}

Answer ResourceHandler::OnRead(SimController& device, uint8_t reg, std::span<uint8_t> out) {
    if (!Mine(device)) return Answer::kPass;
    if (faults_.OffBus()) return Answer::kSilent;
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
