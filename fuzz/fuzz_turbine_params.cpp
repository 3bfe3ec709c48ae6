// Feeds arbitrary device blocks and entered texts to the turbine parameter
// decoding: the blocks as the device returns them (parameter, settings,
// name, status), then a text that is parsed into every parameter number.
// Checks the invariants the texts rely on.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "device/device_turbine_params.h"

namespace {

constexpr size_t kBlocksSize = CTurbineParams::kParamBlockSize + CTurbineParams::kSettingsBlockSize +
                               CTurbineParams::kNameBlockSize + CTurbineParams::kStatusRecordSize;

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// Every text is terminated within the caller's 32 code units.
void CheckTexts(const CTurbineParams& params) {
    for (int n = -2; n < CTurbineParams::kParamCount + 2; ++n) {
        char16_t text[CTurbineParams::kTextUnits + 1];
        std::memset(text, 0xAB, sizeof text);
        int32_t number = -1;
        params.GetText(n, text, &number);
        bool terminated = false;
        for (size_t i = 0; i < CTurbineParams::kTextUnits && !terminated; ++i) terminated = text[i] == 0;
        Check(terminated);
        Check(text[CTurbineParams::kTextUnits] == static_cast<char16_t>(0xABAB));
        params.GetText(n, nullptr, nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t blocks[kBlocksSize] = {};
    std::memcpy(blocks, data, size < kBlocksSize ? size : kBlocksSize);
    const uint8_t* param = blocks;
    const uint8_t* settings = param + CTurbineParams::kParamBlockSize;
    const uint8_t* name = settings + CTurbineParams::kSettingsBlockSize;
    const uint8_t* status = name + CTurbineParams::kNameBlockSize;

    CTurbineParams params;
    const bool valid = params.TakeBlocks(param, settings, name);
    params.TakeStatus(status);
    if (valid) {
        Check(params.paramBlock[17] == 162);
        Check(params.paramBlock[19] >= 50 && params.paramBlock[19] <= 150);
        Check((params.paramBlock[20] & 0x0F) != 0);
    } else {
        Check(CTurbineParams::HasSignature(params.paramBlock));
    }
    CheckTexts(params);

    // The rest of the input, two bytes per code unit, is the entered text.
    char16_t text[64] = {};
    const size_t rest = size > kBlocksSize ? size - kBlocksSize : 0;
    const size_t units = rest / 2 < 63 ? rest / 2 : 63;
    for (size_t i = 0; i < units; ++i) {
        text[i] = static_cast<char16_t>(data[kBlocksSize + 2 * i] | (data[kBlocksSize + 2 * i + 1] << 8));
    }
    for (int n = -1; n < CTurbineParams::kParamCount + 1; ++n) params.SetText(n, text);
    // Written back and read again, the blocks decode within their limits.
    uint8_t p[CTurbineParams::kParamBlockSize];
    uint8_t b[CTurbineParams::kSettingsBlockSize];
    uint8_t c[CTurbineParams::kNameBlockSize];
    std::memcpy(p, params.paramBlock, sizeof p);
    std::memcpy(b, params.settingsBlock, sizeof b);
    std::memcpy(c, params.nameBlock, sizeof c);
    params.TakeBlocks(p, b, c);
    CheckTexts(params);
    return 0;
}
