// A package file: a cabinet (.cab) that any archive tool opens, holding
//   manifest.json  what the package is (package/package_manifest.h)
//   firmware.bin   the firmware image, never empty
//   resource.bin   the resource image, only when it is not empty
// and nothing else. Reading one is reading hostile input: the file and
// each member are bounded, no name from the archive is used as a path, the
// manifest is checked field by field and each image against its length and
// SHA-256. A file that fails any check is refused whole. The zip files of
// version 1.2.16 and earlier, with the same members, are read where the
// build reads zip files (Linux).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "package/package_manifest.h"
#include "package/package_problem.h"

constexpr const char* kManifestMember = "manifest.json";
constexpr const char* kFirmwareMember = "firmware.bin";
constexpr const char* kResourceMember = "resource.bin";

struct PackageLimits {
    // The service's packages unpack to at most 64 MiB (the client's bound),
    // so no image of a real package is larger.
    size_t maxImageBytes = size_t{64} << 20;
    // A manifest is a few hundred bytes; this leaves room and no more.
    size_t maxManifestBytes = size_t{64} << 10;
    // Two images stored without compression, and the archive's records
    // (a cabinet's come to 8 bytes for every 32 KiB block, 1/4096 of it).
    size_t maxFileBytes = (size_t{2} * (size_t{64} << 20)) + (size_t{1} << 20);
};

struct PackageContents {
    PackageManifest manifest;
    std::vector<uint8_t> firmware;
    std::vector<uint8_t> resource;
};

// Checks and unpacks the bytes of a package file.
PackageProblem ParsePackage(std::span<const uint8_t> file, PackageContents* out, const PackageLimits& limits = {});

// Reads and checks the file at `path`. *fileSha256, when given, receives the
// SHA-256 of the whole file (what sha256sum prints for it) whenever the file
// could be read, also when its content is refused.
PackageProblem ReadPackageFile(const std::string& path, PackageContents* out, std::string* fileSha256 = nullptr,
                               const PackageLimits& limits = {});

// The bytes of a package file of these images. The manifest's lengths,
// hashes and format version are set from the images; an empty packagedAt
// becomes the current time.
PackageProblem BuildPackage(PackageContents& contents, std::vector<uint8_t>* file);

// Builds the package and writes it to `path` atomically (a temporary file
// beside it, then a rename): a reader never sees half a package, and a
// failed write leaves what was there before.
PackageProblem WritePackageFile(const std::string& path, PackageContents& contents, std::string* fileSha256 = nullptr);
