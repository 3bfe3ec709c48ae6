// manifest.json of a package file: what the package holds and where it
// came from. One JSON object; every field is required and checked, unknown
// fields are refused (a format version of its own brings new ones).
//
//   {
//     "format": "tarvel-package", "formatVersion": 1,
//     "deviceType": 2, "hardwareVersion": 5,
//     "version": "2.0.1", "debug": false,
//     "createDate": "2026-03-02", "catalogueId": 202,
//     "serviceHost": "127.0.0.1", "servicePort": 2936,
//     "packagedAt": "2026-05-20T09:14:03Z",
//     "firmwareLength": 16384, "firmwareSha256": "<64 hex digits>",
//     "resourceLength": 0, "resourceSha256": "<64 hex digits>"
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "package/package_problem.h"

constexpr const char* kPackageFormatName = "tarvel-package";
constexpr int kPackageFormatVersion = 1;

// Bounds of the fields, from what the controller and the service can hold:
// the identity reply carries the device type in one byte and the hardware
// version in 12 bits; the catalogue's date has room for 31 characters.
constexpr unsigned kMaxManifestDeviceType = 255;
constexpr unsigned kMaxManifestHardwareVersion = 0x0FFF;
constexpr size_t kMaxCreateDateChars = 31;
constexpr size_t kMaxServiceHostChars = 127;

struct PackageManifest {
    int formatVersion = kPackageFormatVersion;
    uint16_t deviceType = 0;
    uint16_t hardwareVersion = 0;
    uint8_t major = 0, minor = 0, patch = 0;
    bool debug = false;
    std::string createDate;  // the catalogue entry's date text
    uint32_t catalogueId = 0;
    std::string serviceHost;
    uint16_t servicePort = 0;
    std::string packagedAt;  // ISO 8601 UTC, when the file was written
    uint32_t firmwareLength = 0;
    std::string firmwareSha256;  // 64 lower-case hex digits
    uint32_t resourceLength = 0;
    std::string resourceSha256;  // of the empty image when there is none
};

// "2.0.1".
std::string ManifestVersionText(const PackageManifest& m);

// The manifest as pretty-printed JSON with a final newline.
std::string EncodeManifest(const PackageManifest& m);

// Parses and checks manifest.json. On a problem *out holds what was read
// so far and must not be used.
PackageProblem DecodeManifest(std::string_view json, PackageManifest* out);
