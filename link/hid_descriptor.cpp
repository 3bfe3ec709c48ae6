#include "link/hid_descriptor.h"

#include <algorithm>
#include <array>

namespace {

// Item prefixes (HID 1.11, 6.2.2): bits 1..0 size code, 3..2 type, 7..4 tag.
constexpr uint8_t kLongItemPrefix = 0xFE;
constexpr uint8_t kTypeMain = 0;
constexpr uint8_t kTypeGlobal = 1;
constexpr uint8_t kTagInput = 0x8;
constexpr uint8_t kTagOutput = 0x9;
constexpr uint8_t kTagReportSize = 0x7;
constexpr uint8_t kTagReportId = 0x8;
constexpr uint8_t kTagReportCount = 0x9;
constexpr uint8_t kTagPush = 0xA;
constexpr uint8_t kTagPop = 0xB;

// Deep enough for any real descriptor; a deeper one is treated as malformed
// so a hostile device cannot make the parser grow without bound.
constexpr size_t kMaxGlobalStack = 32;
// Report sizes beyond this are clamped: a HID report cannot exceed what a
// 32-bit length can express, and clamping keeps the sums from overflowing.
constexpr uint64_t kMaxReportBits = uint64_t{INT32_MAX - 1} * 8;

struct Globals {
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint8_t reportId = 0;
};

struct ReportBits {
    std::array<uint64_t, 256> input{};
    std::array<uint64_t, 256> output{};
};

uint32_t ItemValue(const uint8_t* p, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint32_t{p[i]} << (8 * i);
    return v;
}

void AddBits(uint64_t& total, const Globals& g) {
    // Both terms stay below 2^35 after clamping, so the sum cannot wrap.
    const uint64_t bits = std::min(kMaxReportBits, uint64_t{g.reportSize} * g.reportCount);
    total = std::min(kMaxReportBits, total + bits);
}

int32_t LongestInBytes(const std::array<uint64_t, 256>& bits) {
    uint64_t longest = *std::max_element(bits.begin(), bits.end());
    if (longest == 0) return 0;
    return static_cast<int32_t>((longest + 7) / 8 + 1);  // + report id byte
}

}  // namespace

bool ParseHidReportLengths(const uint8_t* descriptor, size_t size, HidReportLengths& out) {
    out = {};
    if (descriptor == nullptr && size != 0) return false;
    ReportBits bits;
    Globals g;
    std::array<Globals, kMaxGlobalStack> stack;
    size_t depth = 0;
    size_t pos = 0;
    while (pos < size) {
        const uint8_t prefix = descriptor[pos];
        if (prefix == kLongItemPrefix) {
            // Long items carry no report layout; skip them whole.
            if (size - pos < 3) return false;
            const size_t dataSize = descriptor[pos + 1];
            if (size - pos - 3 < dataSize) return false;
            pos += 3 + dataSize;
            continue;
        }
        static constexpr size_t kDataSize[4] = {0, 1, 2, 4};
        const size_t n = kDataSize[prefix & 0x3];
        const uint8_t type = (prefix >> 2) & 0x3;
        const uint8_t tag = prefix >> 4;
        if (size - pos - 1 < n) return false;
        const uint32_t value = ItemValue(descriptor + pos + 1, n);
        pos += 1 + n;
        if (type == kTypeMain) {
            if (tag == kTagInput) AddBits(bits.input[g.reportId], g);
            if (tag == kTagOutput) AddBits(bits.output[g.reportId], g);
        } else if (type == kTypeGlobal) {
            switch (tag) {
                case kTagReportSize: g.reportSize = value; break;
                case kTagReportCount: g.reportCount = value; break;
                case kTagReportId: g.reportId = static_cast<uint8_t>(value); break;
                case kTagPush:
                    if (depth == kMaxGlobalStack) return false;
                    stack[depth++] = g;
                    break;
                case kTagPop:
                    if (depth == 0) return false;
                    g = stack[--depth];
                    break;
                default: break;
            }
        }
    }
    out.input = LongestInBytes(bits.input);
    out.output = LongestInBytes(bits.output);
    return true;
}

