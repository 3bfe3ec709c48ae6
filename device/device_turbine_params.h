// The parameter, settings, name and status blocks of a turbine controller,
// as read from the device, and their decoding into numbered parameters.
//
// Pure data: no bus, no lock. CDeviceTurbine reads the blocks and keeps one
// of these under its lock.
#pragma once

#include <cstddef>
#include <cstdint>

class CTurbineParams {
public:
    static constexpr size_t kParamBlockSize = 32;     // register 2
    static constexpr size_t kSettingsBlockSize = 6;   // register 7
    static constexpr size_t kNameBlockSize = 32;      // register 3
    static constexpr size_t kStatusRecordSize = 19;   // register 1
    // The name occupies bytes 1..31 of its block.
    static constexpr size_t kNameLength = kNameBlockSize - 1;
    // Text buffers handed to GetText hold at least this many code units.
    static constexpr size_t kTextUnits = 32;
    // Parameter numbers 0..25 exist; 6 is a gap.
    static constexpr int kParamCount = 26;

    // Takes freshly read blocks: clears the change flags, decodes the name
    // and the settings, then checks the parameter block's signature. Without
    // it the block's defaults are written into the raw copy and false is
    // returned (the caller reads again); with it the parameters are decoded
    // and true is returned.
    bool TakeBlocks(const uint8_t* param, const uint8_t* settings, const uint8_t* name);
    // Decodes the run time and the value of bytes 17/18 of a status record.
    void TakeStatus(const uint8_t* status);

    // Parameter n as text; see CDeviceParam::GetParamText.
    int GetText(int n, char16_t* text, int32_t* number) const;
    // Parses text into parameter n of the raw blocks (limited to its range)
    // and marks the block changed; 0 for parameters that cannot be set.
    int SetText(int n, const char16_t* text);

    static bool HasSignature(const uint8_t* param);

    // Raw blocks as read (and as changed by SetText).
    uint8_t paramBlock[kParamBlockSize] = {};
    uint8_t settingsBlock[kSettingsBlockSize] = {};
    uint8_t nameBlock[kNameBlockSize] = {};
    bool paramChanged = false;
    bool settingsChanged = false;
    bool nameChanged = false;

    // Decoded values, by parameter number. Float parameters live in
    // floatValue, the others in intValue.
    char16_t name[kNameLength + 1] = {};
    int32_t intValue[kParamCount] = {};
    float floatValue[kParamCount] = {};

private:
    void DecodeParams();
};
