/*
 * Checks the bytes of a package file and unpacks its images, and builds such bytes from images,
 * all in memory. Reading goes from the size bound through the container and the manifest to the
 * images, each step relying on the one before, and stops at the first problem. Building takes the
 * lengths and digests from the images, encodes the manifest, decodes it again as a check and hands
 * the members to the cabinet writer. The functions that take a path add the file access and the
 * digest of the whole file.
 */
#include "package/package_file.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "package/package_archive.h"
#include "support/cm_file.h"
#include "support/cm_sha256.h"
#include "support/utc_time.h"

namespace {

// The pointer leads into members, so it holds only while that vector lives unchanged; null means
// no such member.
const std::vector<uint8_t>* FindMember(const std::vector<ArchiveMember>& members, const char* name) {
    for (const ArchiveMember& m : members)
        if (m.name == name) return &m.data;
    return nullptr;
}

// Length first (cheap, and names the member whose manifest entry is off),
// then the digest.
PackageProblem CheckImage(const std::vector<uint8_t>& data, uint32_t length, const std::string& sha256,
                          const char* member) {
    if (data.size() != length) return {PackageError::LengthMismatch, member};
    if (CMSha256Hex(data) != sha256) return {PackageError::HashMismatch, member};
    return {};
}

// The container is told by its first bytes: a cabinet begins with "MSCF",
// a zip (the format of version 1.2.16 and earlier) with the signature of
// its first local header, or of its end record when it is empty.
PackageProblem ReadMembers(std::span<const uint8_t> file, const ArchiveMemberLimit& limitOf,
                           std::vector<ArchiveMember>* members) {
    // The size is compared first because std::equal reads as many bytes of file as magic has: a
    // 3-byte file must fail here, not be read past its end.
    auto startsWith = [file](std::string_view magic) {
        auto same = [](char m, uint8_t b) { return static_cast<uint8_t>(m) == b; };
        return file.size() >= magic.size() && std::equal(magic.begin(), magic.end(), file.begin(), same);
    };
    if (startsWith("MSCF")) return ReadCabinetMembers(file, limitOf, members);
    if (startsWith("PK\x03\x04") || startsWith("PK\x05\x06")) return ReadZipMembers(file, limitOf, members);
    return {PackageError::NotAnArchive, file.empty() ? "empty file" : "unknown format"};
}

}  // namespace

PackageProblem ParsePackage(std::span<const uint8_t> file, PackageContents* out, const PackageLimits& limits) {
    if (file.size() > limits.maxFileBytes) return {PackageError::FileTooLarge, ""};
    // The 0 for other names makes the archive reader refuse the member, so after a good read
    // members holds none but the three known names.
    auto limitOf = [&limits](const std::string& name) -> size_t {
        if (name == kManifestMember) return limits.maxManifestBytes;
        if (name == kFirmwareMember || name == kResourceMember) return limits.maxImageBytes;
        return 0;
    };
    std::vector<ArchiveMember> members;
    if (PackageProblem p = ReadMembers(file, limitOf, &members); !p.Ok()) return p;

    const std::vector<uint8_t>* manifest = FindMember(members, kManifestMember);
    if (!manifest) return {PackageError::MissingMember, kManifestMember};
    // A view into members, not a copy, so members must outlive its use.
    const std::string_view text(reinterpret_cast<const char*>(manifest->data()), manifest->size());
    PackageContents contents;
    if (PackageProblem p = DecodeManifest(text, &contents.manifest); !p.Ok()) return p;
    const PackageManifest& m = contents.manifest;

    const std::vector<uint8_t>* firmware = FindMember(members, kFirmwareMember);
    if (!firmware) return {PackageError::MissingMember, kFirmwareMember};
    if (PackageProblem p = CheckImage(*firmware, m.firmwareLength, m.firmwareSha256, kFirmwareMember); !p.Ok())
        return p;
    // resource.bin is there exactly when the resource image is not empty.
    const std::vector<uint8_t>* resource = FindMember(members, kResourceMember);
    if (m.resourceLength == 0 && resource) return {PackageError::LengthMismatch, kResourceMember};
    if (m.resourceLength != 0 && !resource) return {PackageError::MissingMember, kResourceMember};
    // Without a resource the digest is still checked: the empty vector passes the length test
    // against 0, then resourceSha256 must be the SHA-256 of no bytes.
    static const std::vector<uint8_t> kNone;
    if (PackageProblem p = CheckImage(resource ? *resource : kNone, m.resourceLength, m.resourceSha256,
                                      kResourceMember);
        !p.Ok())
        return p;

    // Reached only when the checks above have passed, so on a problem *out keeps what it held.
    contents.firmware = *firmware;
    if (resource) contents.resource = *resource;
    *out = std::move(contents);
    return {};
}

PackageProblem ReadPackageFile(const std::string& path, PackageContents* out, std::string* fileSha256,
                               const PackageLimits& limits) {
    std::vector<uint8_t> bytes;
    std::string error;
    // A result other than Ok returns before the digest is taken, so *fileSha256 is then left as it
    // was.
    switch (CMReadWholeFile(path, limits.maxFileBytes, &bytes, &error)) {
        case CMFileResult::Ok: break;
        case CMFileResult::TooLarge: return {PackageError::FileTooLarge, ""};
        case CMFileResult::Failed: return {PackageError::CannotRead, error};
        case CMFileResult::Missing: return {PackageError::MissingFile, error};
    }
    // The file's digest names it in the history, refused or not.
    if (fileSha256) *fileSha256 = CMSha256Hex(bytes);
    return ParsePackage(bytes, out, limits);
}

// Changes the caller's manifest in place, and those changes stay even when a later step fails.
PackageProblem BuildPackage(PackageContents& contents, std::vector<uint8_t>* file) {
    PackageManifest& m = contents.manifest;
    if (contents.firmware.empty()) return {PackageError::BadField, "firmwareLength"};
    // Tested before the casts below: a size of 4294967296 would become length 0.
    if (contents.firmware.size() > UINT32_MAX || contents.resource.size() > UINT32_MAX)
        return {PackageError::MemberTooLarge, contents.firmware.size() > UINT32_MAX ? kFirmwareMember : kResourceMember};
    m.formatVersion = kPackageFormatVersion;
    m.firmwareLength = static_cast<uint32_t>(contents.firmware.size());
    m.firmwareSha256 = CMSha256Hex(contents.firmware);
    m.resourceLength = static_cast<uint32_t>(contents.resource.size());
    m.resourceSha256 = CMSha256Hex(contents.resource);
    // Taken once, so a packagedAt filled in here and the members' date name the same moment; a
    // packagedAt the caller gave is kept and may differ.
    const auto now = std::chrono::system_clock::now();
    if (m.packagedAt.empty()) m.packagedAt = UtcTimeText(now);
    // The same checks a reader makes: a package this writes is one it reads.
    const std::string manifest = EncodeManifest(m);
    PackageManifest check;
    if (PackageProblem p = DecodeManifest(manifest, &check); !p.Ok()) return p;

    std::vector<ArchiveMember> members;
    members.push_back({kManifestMember, std::vector<uint8_t>(manifest.begin(), manifest.end())});
    members.push_back({kFirmwareMember, contents.firmware});
    // An empty resource gets no member, since ParsePackage refuses one beside a length of 0.
    if (!contents.resource.empty()) members.push_back({kResourceMember, contents.resource});
    const int64_t mtime = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return WriteCabinetMembers(members, mtime, file);
}

PackageProblem WritePackageFile(const std::string& path, PackageContents& contents, std::string* fileSha256) {
    std::vector<uint8_t> bytes;
    if (PackageProblem p = BuildPackage(contents, &bytes); !p.Ok()) return p;
    std::string error;
    if (!CMWriteFileAtomically(path, bytes, &error)) return {PackageError::CannotWrite, error};
    // Hashed from the bytes in memory, and only once the write has succeeded.
    if (fileSha256) *fileSha256 = CMSha256Hex(bytes);
    return {};
}
