// Feeds arbitrary device blocks and entered texts to the turbine parameter
// decoding: the blocks as the device returns them (parameter, settings,
// name, status), then a text that is parsed into every parameter number.
// A hostile block must never be read past (each sits in a block of exactly
// its size), never be taken without the signature 01 11, and a refused one
// must leave the parameters decoded before as they were, with the defaults
// in the block's bytes 0 to 20. The texts must end within the caller's 32
// code units.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "device/device_turbine_params.h"

namespace {

constexpr size_t kBlocksSize = CTurbineParams::kParamBlockSize + CTurbineParams::kSettingsBlockSize +
                               CTurbineParams::kNameBlockSize + CTurbineParams::kStatusRecordSize;

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// Bytes 0 to 20 of a parameter block that lacks the signature, as the
// device's documentation gives them.
constexpr uint8_t kDefaults[21] = {1, 17, 90, 55, 60, 25, 15, 35, 25, 30, 38, 120, 4, 25, 20, 20, 136, 162, 13, 100, 8};

// The parameters decoded from the parameter block (not the name, the
// settings or the status), as texts.
std::u16string ParamTexts(const CTurbineParams& params) {
    std::u16string all;
    for (int n : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19, 22, 23}) {
        char16_t text[CTurbineParams::kTextUnits + 1] = {};
        int32_t number = 0;
        params.GetText(n, text, &number);
        all += text;
        all += u'|';
    }
    return all;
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
    // Each block in an allocation of exactly its size.
    const auto Block = [&](size_t at, size_t n) {
        return std::vector<uint8_t>(blocks + at, blocks + at + n);
    };
    const std::vector<uint8_t> param = Block(0, CTurbineParams::kParamBlockSize);
    const std::vector<uint8_t> settings = Block(param.size(), CTurbineParams::kSettingsBlockSize);
    const std::vector<uint8_t> name = Block(param.size() + settings.size(), CTurbineParams::kNameBlockSize);
    const std::vector<uint8_t> status =
        Block(param.size() + settings.size() + name.size(), CTurbineParams::kStatusRecordSize);

    CTurbineParams params;
    // A block taken before, whose decoded values a refused one must keep.
    uint8_t earlier[CTurbineParams::kParamBlockSize] = {};
    std::memcpy(earlier, kDefaults, sizeof kDefaults);
    earlier[2] = 77;
    const uint8_t noSettings[CTurbineParams::kSettingsBlockSize] = {};
    const uint8_t noName[CTurbineParams::kNameBlockSize] = {};
    Check(params.TakeBlocks(earlier, noSettings, noName));
    const std::u16string before = ParamTexts(params);

    const bool valid = params.TakeBlocks(param.data(), settings.data(), name.data());
    params.TakeStatus(status.data());
    Check(valid == (param[0] == 1 && param[1] == 17));
    if (!valid) {
        Check(std::memcmp(params.paramBlock, kDefaults, sizeof kDefaults) == 0);
        Check(std::memcmp(params.paramBlock + sizeof kDefaults, param.data() + sizeof kDefaults,
                          param.size() - sizeof kDefaults) == 0);
        Check(ParamTexts(params) == before);
    }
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
