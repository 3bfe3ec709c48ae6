#include "device/device_turbine_params.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// A parameter block carries this signature in bytes 0 and 1.
constexpr uint8_t kParamSignature0 = 1;
constexpr uint8_t kParamSignature1 = 17;
// Bytes 17..21 are a later extension of the block; byte 17 holds this mark
// when the device's firmware knows it.
constexpr size_t kExtensionStart = 17;
constexpr uint8_t kExtensionMark = 162;
constexpr uint8_t kExtensionDefaults[] = {kExtensionMark, 13, 100, 8, 0};
// What a device without a valid block starts from (bytes 0..20; the rest of
// the block is left as read).
constexpr uint8_t kParamDefaults[] = {1, 17, 90, 55, 60, 25, 15, 35, 25, 30, 38,
                                      120, 4, 25, 20, 20, 136, 162, 13, 100, 8};
// Parameter 4 keeps its choice plus one in the low nibble of byte 20; a
// nibble of 0 (never written) stands for choice 7.
constexpr uint8_t kChoiceUnsetNibble = 8;
// Byte 19 is a percentage the device accepts only within these bounds.
constexpr uint8_t kByte19Min = 50;
constexpr uint8_t kByte19Max = 150;
// Entered numbers get this added before truncation, so that 0.7 (stored as
// 0.69999999) still becomes 7 tenths.
constexpr float kEntryRounding = 0.00001f;
// Status bytes 14..16 count seconds; parameter 24 shows minutes.
constexpr uint32_t kSecondsPerMinute = 60;

enum class Format { Name, Int, Float2, Float1, None };

Format FormatOf(int n) {
    switch (n) {
        case 0: return Format::Name;
        case 2: case 3: case 15: case 16: case 17: return Format::Float2;
        case 20: case 21: return Format::Float1;
        case 6: return Format::None;
        default: return Format::Int;
    }
}

void WriteAscii(const char* ascii, char16_t* text) {
    size_t i = 0;
    for (; ascii[i] != 0 && i + 1 < CTurbineParams::kTextUnits; ++i) text[i] = static_cast<char16_t>(ascii[i]);
    text[i] = 0;
}

// The entered text as plain ASCII, for the number parsers; other code units
// end it (no digit can follow them).
void ToAscii(const char16_t* text, char* out, size_t size) {
    size_t i = 0;
    for (; text[i] != 0 && text[i] < 0x80 && i + 1 < size; ++i) out[i] = static_cast<char>(text[i]);
    out[i] = 0;
}

const char* SkipBlanks(const char* s) {
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f' || *s == '\v') ++s;
    return s;
}

// Leading number of the text as a float, 0 when there is none; the same
// whatever locale the process runs in.
float ParseFloat(const char* s) {
    s = SkipBlanks(s);
    if (*s == '+') ++s;
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(s, s + std::strlen(s), value);
    if (ec == std::errc::result_out_of_range) {
        return (*s == '-') ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    return ec == std::errc() ? value : 0.0f;
}

// Leading decimal digits (with an optional sign) as an integer, 0 when
// there are none; saturates instead of overflowing.
int32_t ParseInt(const char* s) {
    s = SkipBlanks(s);
    if (*s == '+') ++s;
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(s, s + std::strlen(s), value);
    if (ec == std::errc::result_out_of_range || value > std::numeric_limits<int32_t>::max() ||
        value < std::numeric_limits<int32_t>::min()) {
        return (*s == '-') ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    }
    return ec == std::errc() ? static_cast<int32_t>(value) : 0;
}

template <typename T>
T Limit(T value, T low, T high) {
    if (value < low) return low;
    if (value > high) return high;
    return value;
}

// NaN takes the lower limit.
float LimitFloat(float value, float low, float high) {
    if (!(value >= low)) return low;
    return value > high ? high : value;
}

// Truncation toward zero that saturates instead of being undefined.
int32_t TruncToInt(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// F × scale truncated to a byte; the callers' limits keep it below 256.
uint8_t ScaledByte(float value, float scale) { return static_cast<uint8_t>(TruncToInt(value * scale)); }

}  // namespace

bool CTurbineParams::HasSignature(const uint8_t* param) {
    return param[0] == kParamSignature0 && param[1] == kParamSignature1;
}

bool CTurbineParams::TakeBlocks(const uint8_t* param, const uint8_t* settings, const uint8_t* nameBytes) {
    std::memcpy(paramBlock, param, kParamBlockSize);
    std::memcpy(settingsBlock, settings, kSettingsBlockSize);
    std::memcpy(nameBlock, nameBytes, kNameBlockSize);
    paramChanged = settingsChanged = nameChanged = false;

    size_t i = 0;
    for (; i < kNameLength && nameBlock[1 + i] != 0; ++i) name[i] = nameBlock[1 + i];
    name[i] = 0;
    floatValue[20] = static_cast<float>(settingsBlock[4]) / 5.0f;
    floatValue[21] = static_cast<float>(settingsBlock[5]) / 5.0f;

    if (!HasSignature(paramBlock)) {
        std::memcpy(paramBlock, kParamDefaults, sizeof kParamDefaults);
        return false;
    }
    DecodeParams();
    return true;
}

void CTurbineParams::DecodeParams() {
    uint8_t* p = paramBlock;
    if (p[kExtensionStart] != kExtensionMark) std::memcpy(p + kExtensionStart, kExtensionDefaults, sizeof kExtensionDefaults);

    intValue[1] = p[2] * 10;
    floatValue[2] = static_cast<float>(p[3]) / 10.0f;
    floatValue[3] = static_cast<float>(p[4]) / 10.0f;
    if ((p[20] & 0x0F) == 0) p[20] = static_cast<uint8_t>((p[20] & 0xF0) | kChoiceUnsetNibble);
    intValue[4] = (p[20] & 0x0F) - 1;
    intValue[5] = p[21] & 1;
    for (int n = 7; n <= 9; ++n) intValue[n] = p[5 + (n - 7)] * 200;
    for (int n = 10; n <= 13; ++n) intValue[n] = p[8 + (n - 10)] * 1000;
    intValue[14] = 0;
    for (int n = 15; n <= 17; ++n) floatValue[n] = static_cast<float>(p[12 + (n - 15)]) / 10.0f;
    intValue[18] = p[15];
    intValue[19] = (p[16] & 0x0F) * 5;
    intValue[22] = static_cast<uint8_t>(p[18] * 2);
    p[19] = Limit<uint8_t>(p[19], kByte19Min, kByte19Max);
    intValue[23] = p[19];
}

void CTurbineParams::TakeStatus(const uint8_t* s) {
    const uint32_t seconds = s[14] | (s[15] << 8) | (static_cast<uint32_t>(s[16]) << 16);
    intValue[24] = static_cast<int32_t>(seconds / kSecondsPerMinute);
    intValue[25] = s[17] + 256 * (s[18] & 0x0F);
}

int CTurbineParams::GetText(int n, char16_t* text, int32_t* number) const {
    if (number) *number = 0;
    if (n < 0 || n >= kParamCount || FormatOf(n) == Format::None) {
        if (text) text[0] = 0;
        return 0;
    }
    if (n == 4 || n == 5) {
        if (number) *number = intValue[n];
    }
    if (!text) return 1;
    char ascii[kTextUnits];
    switch (FormatOf(n)) {
        case Format::Name:
            std::memcpy(text, name, sizeof name);
            return 1;
        case Format::Float2: std::snprintf(ascii, sizeof ascii, "%0.2f", static_cast<double>(floatValue[n])); break;
        case Format::Float1: std::snprintf(ascii, sizeof ascii, "%0.1f", static_cast<double>(floatValue[n])); break;
        default: std::snprintf(ascii, sizeof ascii, "%d", intValue[n]); break;
    }
    WriteAscii(ascii, text);
    return 1;
}

int CTurbineParams::SetText(int n, const char16_t* text) {
    if (!text || n < 0 || n == 6 || n == 14 || n > 23) return 0;
    if (n == 0) {
        std::memset(nameBlock + 1, 0, kNameLength);
        for (size_t i = 0; i < kNameLength && text[i] != 0; ++i) nameBlock[1 + i] = static_cast<uint8_t>(text[i] & 0xFF);
        nameChanged = true;
        return 1;
    }

    char ascii[64];
    ToAscii(text, ascii, sizeof ascii);
    const float f = ParseFloat(ascii) + kEntryRounding;
    // Integers are limited as unsigned values, so a negative entry takes the
    // upper limit.
    const auto u = static_cast<uint32_t>(ParseInt(ascii));
    uint8_t* p = paramBlock;
    switch (n) {
        case 1: p[2] = static_cast<uint8_t>(Limit<uint32_t>(static_cast<uint16_t>(u), 400, 1000) / 10); break;
        case 2: case 3: p[n + 1] = ScaledByte(LimitFloat(f, 0.4f, 12.0f), 10.0f); break;
        case 4: {
            const uint32_t choice = Limit<uint32_t>(static_cast<uint8_t>(u), 0, 14);
            p[20] = static_cast<uint8_t>((p[20] & 0xF0) | (choice + 1));
            break;
        }
        case 5:
            p[21] = static_cast<uint8_t>(static_cast<uint8_t>(u) ? (p[21] | 1) : (p[21] & ~1));
            break;
        case 7: case 8: case 9: p[5 + (n - 7)] = static_cast<uint8_t>(Limit<uint32_t>(u, 1000, 50000) / 200); break;
        case 10: case 11: case 12: case 13:
            p[8 + (n - 10)] = static_cast<uint8_t>(Limit<uint32_t>(u, 2000, 250000) / 1000);
            break;
        case 15: p[12] = ScaledByte(LimitFloat(f, 0.1f, 0.8f), 10.0f); break;
        case 16: case 17: p[13 + (n - 16)] = ScaledByte(LimitFloat(f, 0.1f, 12.0f), 10.0f); break;
        case 18: p[15] = static_cast<uint8_t>(Limit<uint32_t>(u, 2, 250)); break;
        case 19: {
            const uint32_t step = Limit<uint32_t>(u, 10, 60) / 5;
            p[16] = static_cast<uint8_t>((p[16] & 0xF0) | step);
            break;
        }
        case 20: case 21:
            settingsBlock[4 + (n - 20)] = ScaledByte(LimitFloat(f, 3.0f, 51.0f), 5.0f);
            settingsChanged = true;
            return 1;
        case 22: {
            const auto half = static_cast<uint32_t>(TruncToInt(f * 0.5f));
            p[18] = static_cast<uint8_t>(Limit<uint32_t>(half, 2, 250));
            break;
        }
        case 23: p[19] = static_cast<uint8_t>(Limit<uint32_t>(u, 50, 150)); break;
        default: return 0;
    }
    paramChanged = true;
    return 1;
}
