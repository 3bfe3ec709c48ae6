// Debian's cross toolchain offers no archive library built for Windows
// (neither libarchive nor libzip), and the format must not be read by a
// parser of our own: this build reports that it cannot read or write
// package files, and every other command works as before.
#include "package/zip_archive.h"

bool ZipArchivesSupported() { return false; }

PackageProblem ReadZipMembers(std::span<const uint8_t>, const ZipMemberLimit&, std::vector<ZipMember>*) {
    return {PackageError::NotSupported, ""};
}

PackageProblem WriteZipMembers(const std::vector<ZipMember>&, int64_t, std::vector<uint8_t>*) {
    return {PackageError::NotSupported, ""};
}
