/*
 * Turns a register transaction into report bytes and judges what comes back, keeping no state
 * between calls. HidBuildRequest gets its command byte from HidCommandByte, and
 * HidBuildOutputReport frames the resulting block for sending. The other functions check probe
 * values, status sizes and report lengths.
 */
#include "link/hid_report.h"

#include <algorithm>
#include <cstring>

uint8_t HidCommandByte(uint8_t reg, bool write) {
    // Only the low four bits of `reg` survive: register 0x12 gives 0x10, the same as register 2.
    const uint8_t command = static_cast<uint8_t>((reg & 0x0F) << 3);
    return write ? static_cast<uint8_t>(kHidCommandWrite | command) : command;
}

HidRequestBlock HidBuildRequest(uint8_t address, uint8_t reg, bool write, const uint8_t* data, uint32_t len) {
    HidRequestBlock block{};
    block[0] = address;
    block[1] = HidCommandByte(reg, write);
    // A `len` of 0 would wrap to 255 here.
    block[2] = static_cast<uint8_t>(len - 1);
    if (write && data != nullptr) {
        std::memcpy(block.data() + kHidRequestDataOffset, data,
                    std::min<size_t>(len, kHidRequestBlockSize - kHidRequestDataOffset));
    }
    return block;
}

std::vector<uint8_t> HidBuildOutputReport(const HidRequestBlock& block, int32_t reportLength) {
    if (reportLength < 1) return {};
    std::vector<uint8_t> report(static_cast<size_t>(reportLength), 0);
    report[0] = kHidReportRequest;
    const size_t carried = std::min(block.size(), report.size() - 1);
    std::memcpy(report.data() + 1, block.data(), carried);
    return report;
}

uint16_t HidProbeValue(const uint8_t bytes[kHidProbeBytes]) {
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

bool HidProbeInRange(uint16_t value) { return value >= kHidProbeMin && value <= kHidProbeMax; }

size_t HidStatusBytesNeeded(uint8_t status, bool write, uint32_t len) {
    if (status == AdapterDone && !write) return kHidStatusDataOffset + len;
    return 1;
}

bool HidReportsCarry(int32_t inputReportLength, int32_t outputReportLength, bool write, uint32_t len) {
    if (inputReportLength < kHidMinInputReportLength || outputReportLength < kHidMinOutputReportLength) return false;
    // A write takes only the status byte, so the minimum is enough; a 32-byte read needs 35, one
    // more than that minimum.
    if (write) return true;
    // Report id byte, status, ignored byte, data.
    return static_cast<int64_t>(inputReportLength) >= int64_t{1} + int64_t{kHidStatusDataOffset} + len;
}
