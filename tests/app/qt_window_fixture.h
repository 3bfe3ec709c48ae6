// What the Qt window's tests and the screenshot program share: settings
// whose links never connect, and a package file's contents for a
// controller.
#pragma once

#include "app/settings.h"
#include "package/package_file.h"

// No link ever connects and nothing listens at the service's port, so a
// test sees only what it plays itself.
inline TarvelSettings IsolatedSettings() {
    TarvelSettings s;
    s.link.hidEnabled = false;
    s.link.uartEnabled = false;
    s.link.socketEnabled = false;
    s.cloudPort = 1;  // nothing listens there
    return s;
}

// A package of build major.minor.patch for a controller of this type and
// hardware version, with a firmware image of `firmwareBytes` and no
// resource image; WritePackageFile fills in the lengths and hashes.
inline PackageContents PackageFor(uint16_t deviceType, uint16_t hardwareVersion, uint8_t major, uint8_t minor,
                                  uint8_t patch, size_t firmwareBytes = 1000) {
    PackageContents contents;
    PackageManifest& m = contents.manifest;
    m.deviceType = deviceType;
    m.hardwareVersion = hardwareVersion;
    m.major = major;
    m.minor = minor;
    m.patch = patch;
    m.createDate = "2026-03-02";
    m.catalogueId = 202;
    m.serviceHost = "127.0.0.1";
    m.servicePort = 2936;
    contents.firmware.assign(firmwareBytes, 0x5A);
    return contents;
}
