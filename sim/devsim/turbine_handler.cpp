#include "sim/devsim/turbine_handler.h"

#include <algorithm>
#include <cstring>

namespace devsim {

namespace {

constexpr uint8_t kRegStatus = 1;
constexpr uint8_t kRegParams = 2;
constexpr uint8_t kRegName = 3;
constexpr uint8_t kRegSettings = 7;
constexpr uint8_t kRegLoader = 9;
constexpr uint8_t kRegBlock = 10;
constexpr uint8_t kOpSetOffset = 0x01;
constexpr uint8_t kOpFinish = 0x02;
constexpr size_t kStatusExtraLength = 3;
constexpr uint8_t kBusyBit = 0x01;
// Status bytes 14..16 count the run time in seconds.
constexpr size_t kRunTimeAt = 14;

// The block a controller keeps after its first start (bytes 0 and 1 are
// the signature).
constexpr uint8_t kFactoryParams[] = {1, 17, 90, 55, 60, 25, 15, 35, 25, 30, 38,
                                      120, 4, 25, 20, 20, 136, 162, 13, 100, 8};
constexpr char kFactoryName[] = "devsim turbine";

}  // namespace

TurbineConfig::TurbineConfig() {
    std::copy(std::begin(kFactoryParams), std::end(kFactoryParams), params.begin());
    // Byte 0 of the name stays zero and the text starts at byte 1. The literal's terminator is not
    // copied; the zero-filled array supplies it.
    std::memcpy(name.data() + 1, kFactoryName, sizeof kFactoryName - 1);
    status[kRunTimeAt] = 0x10;  // 3600 s: one hour run
    status[kRunTimeAt + 1] = 0x0E;
    status[17] = 0x2C;
    status[18] = 0x01;
}

TurbineHandler::TurbineHandler(const TurbineConfig& config, const ResourceOptions& options)
    : ImageStoreHandler(kDeviceType, kCapacity, options), config_(config) {}

Answer TurbineHandler::Write(SimController& device, uint8_t reg, std::span<const uint8_t> data) {
    if (reg != kRegLoader && reg != kRegBlock) return Answer::kPass;
    if (Busy(Clock::now())) return Answer::kSilent;
    if (reg == kRegLoader) {
        if (IsOp(data, kOpSetOffset, 4)) {
            offset_ = static_cast<uint16_t>(data[2] | (data[3] << 8));
            return Answer::kReply;
        }
        if (IsOp(data, kOpFinish, 2)) {
            WriteEnded(device, "the application reports the version the options give (fault)");
            return Answer::kReply;
        }
        return Answer::kSilent;
    }
    if (data.size() != kBlockLength || FaultState().RefuseBlock()) return Answer::kSilent;
    if (!MutableStore().Write(offset_, data.data(), kBlockLength)) return Answer::kSilent;
    // A restart inside a window is a type-3 fault; only a swap concerns this one.
    BlockStored(device, config_.blockBusyMs);
    return Answer::kReply;
}

Answer TurbineHandler::Read(SimController&, uint8_t reg, std::span<uint8_t> out) {
    const auto fill = [&out](const uint8_t* bytes) {
        std::copy(bytes, bytes + out.size(), out.begin());
        return Answer::kReply;
    };
    switch (reg) {
        case kRegStatus: return out.size() == config_.status.size() ? ReadStatus(out) : Answer::kSilent;
        case kRegParams: return out.size() == config_.params.size() ? fill(config_.params.data()) : Answer::kSilent;
        case kRegName: return out.size() == config_.name.size() ? fill(config_.name.data()) : Answer::kSilent;
        case kRegSettings:
            if (out.size() != config_.settings.size() && out.size() != kStatusExtraLength) return Answer::kSilent;
            return fill(config_.settings.data());
        case kRegLoader:
            if (out.size() != 2) return Answer::kSilent;
            out[0] = static_cast<uint8_t>(Busy(Clock::now()) ? (config_.loaderState[0] | kBusyBit)
                                                             : (config_.loaderState[0] & ~kBusyBit));
            out[1] = config_.loaderState[1];
            return Answer::kReply;
        case kRegBlock:
            if (out.size() != kBlockLength) return Answer::kSilent;
            Store().Read(offset_, out.data(), kBlockLength);
            if (FaultState().CorruptReadBack()) out[kBlockLength / 2] ^= 0x5A;
            return Answer::kReply;
        default: return Answer::kPass;
    }
}

// OnRead has already matched the size of `out` to the record. The time is added to the copy, not
// to config_, so repeated reads do not add it twice.
Answer TurbineHandler::ReadStatus(std::span<uint8_t> out) const {
    std::copy(config_.status.begin(), config_.status.end(), out.begin());
    // The run time goes on while the simulator runs.
    const auto seconds = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start_).count());
    // Counted from the handler's construction. Ten seconds in, the default 3600 becomes 3610
    // (0x0E1A), sent as 1A 0E 00. Only 24 bits are written back, so the count wraps there.
    uint32_t run = (out[kRunTimeAt] | (out[kRunTimeAt + 1] << 8) | (out[kRunTimeAt + 2] << 16)) + seconds;
    out[kRunTimeAt] = static_cast<uint8_t>(run);
    out[kRunTimeAt + 1] = static_cast<uint8_t>(run >> 8);
    out[kRunTimeAt + 2] = static_cast<uint8_t>(run >> 16);
    return Answer::kReply;
}

}  // namespace devsim
