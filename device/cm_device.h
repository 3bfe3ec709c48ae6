// The identity of the connected device as the window shows it: the model
// text and the version text. A short-lived value built from the link
// multiplexer's identity fields each time the window refreshes.
#pragma once

#include <cstdint>

#include "link/device_identity.h"

// Device types with a worker of their own.
constexpr uint16_t kDeviceTypeResource = 3;
constexpr uint16_t kDeviceTypeTurbine = 6;

class CMDevice {
public:
    static constexpr int kTextUnits = 256;

    CMDevice() = default;
    virtual ~CMDevice() = default;

    // The model text for (deviceType, hardwareVersion), or "" when the pair
    // is not known. Points to `text`, which the next call overwrites.
    const char* GetModelName();
    // "BOOT:V%d.%02d" in the boot loader, "APP:V%d.%02d.%02d" otherwise.
    const char* GetVersionText();

    // Always terminated. The texts are ASCII, kept as UTF-8 like every text
    // inside the tool.
    char text[kTextUnits] = {};
    uint16_t reserved = 256;
    uint16_t deviceType = 0;
    uint16_t hardwareVersion = 0;
    uint32_t inBootLoader = 0;
    uint8_t versionMajor = 0;
    uint8_t versionMinor = 0;
    uint8_t versionPatch = 0;
};

// The record of one identity snapshot (the multiplexer's Identity()).
CMDevice RecordOf(const DeviceIdentity& identity);
