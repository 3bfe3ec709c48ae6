#include "device/cm_device.h"

#include <cstdio>

namespace {

struct ModelRow {
    uint16_t deviceType;
    uint16_t hardwareVersion;
    const char* model;
};

// Every (type, hardware version) pair not listed has no model text.
constexpr ModelRow kModels[] = {
    {0, 1, "Korvath PV1.0"},
    {1, 1, "Sorvendi V1 [Test Platform]"},
    {1, 2, "Pradu_Q V1"},
    {1, 4, "Wemmet V1.0"},
    {2, 1, "Nald HV01XX"},
    {2, 2, "Nald HV02XX"},
    {2, 3, "Nald HV03XX"},
    {2, 4, "Nald HV04XX"},
    {2, 5, "Nald HV05XX"},
    {2, 6, "Nald HV06XX"},
    {2, 7, "Nald HV07XX"},
    {2, 8, "Nald HV08XX"},
    {2, 20, "Nald HV20XX"},
    {3, 1, "Pelvan V1.x"},
    {3, 2, "Pelvan V2.x"},
    {4, 1, "Hobrin V1.0.x"},
    {5, 1, "????"},
    {5, 2, "Yelmik V1.0"},
    {6, 1, "Drossa KIV HV01XX"},
    {6, 2, "Drossa KIV HV02XX"},
    {6, 3, "Drossa KIV HV03XX"},
    {6, 4, "Drossa KIV HV04XX"},
    {6, 5, "Drossa KIV HV05XX"},
    {6, 6, "Drossa ZOP HV06XX"},
    {6, 20, "Drossa ZOP  V1.X"},
    {7, 1, "Vintor V1.0.x"},
    {8, 1, "Ambrel HV01XX"},
    {64, 1, "Zorbanet V1.x"},
};

}  // namespace

const char* CMDevice::GetModelName() {
    // Clearing first makes an unlisted pair, such as type 1 with version 3, give an empty string
    // instead of the text left by an earlier call.
    text[0] = '\0';
    for (const ModelRow& row : kModels) {
        if (row.deviceType == deviceType && row.hardwareVersion == hardwareVersion) {
            std::snprintf(text, sizeof text, "%s", row.model);
            break;
        }
    }
    return text;
}

const char* CMDevice::GetVersionText() {
    text[0] = '\0';
    // Two digits is a minimum width: 1, 2, 3 gives "APP:V1.02.03", or "BOOT:V1.02" without the
    // patch number.
    if (inBootLoader)
        std::snprintf(text, sizeof text, "BOOT:V%u.%02u", unsigned{versionMajor}, unsigned{versionMinor});
    else
        std::snprintf(text, sizeof text, "APP:V%u.%02u.%02u", unsigned{versionMajor}, unsigned{versionMinor},
                      unsigned{versionPatch});
    return text;
}

CMDevice RecordOf(const DeviceIdentity& identity) {
    CMDevice record;
    record.deviceType = identity.deviceType;
    record.hardwareVersion = identity.hardwareVersion;
    record.inBootLoader = identity.inBootLoader ? 1 : 0;
    record.versionMajor = identity.versionMajor;
    record.versionMinor = identity.versionMinor;
    record.versionPatch = identity.versionPatch;
    return record;
}
