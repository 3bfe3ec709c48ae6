// Package files as they might arrive damaged or tampered with: each is
// refused whole, with the problem that names what is wrong; a good one
// reads back exactly as it was written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "package/package_archive.h"
#include "package/package_file.h"
#include "support/cm_sha256.h"
#include "archive_fixture.h"

namespace {

using pkgtest::CabinetShape;
using pkgtest::Container;
using pkgtest::Kind;
using pkgtest::RawMember;

// Built from iterators rather than a C string, so zero bytes inside an image are kept and the
// length stays that of the vector.
std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The three members of the good package, to be changed by a case.
std::vector<RawMember> GoodMembers() {
    // The good contents come out the same on each call, and GoodManifest hashes those same bytes,
    // so the lengths and hashes it lists fit the two images placed beside it. A case then breaks
    // just what it changes.
    const PackageContents c = pkgtest::GoodContents();
    return {{kManifestMember, pkgtest::GoodManifest()},
            {kFirmwareMember, Text(c.firmware)},
            {kResourceMember, Text(c.resource)}};
}

// Gives a pointer into the vector to the first member of that name, or null. The callers use the
// result unchecked, so a case must name a member that is present, and the pointer must not be kept
// across a push_back or an erase, which may move the members.
RawMember* Find(std::vector<RawMember>& members, const std::string& name) {
    for (RawMember& m : members)
        if (m.name == name) return &m;
    return nullptr;
}

// Parses the manifest, lets the case change fields and writes it back as text. The ordered type
// keeps the fields in their written order. Lengths and hashes are not worked out again, so an edit
// can deliberately disagree with the images.
void EditManifest(std::vector<RawMember>& members, const std::function<void(nlohmann::ordered_json&)>& edit) {
    RawMember* m = Find(members, kManifestMember);
    auto j = nlohmann::ordered_json::parse(m->data);
    edit(j);
    m->data = j.dump();
}

// Which containers a case applies to: folders, links and encryption exist
// only in zip archives; sets of cabinets, lying sizes and compression types
// are the cabinet's own.
enum class In { Both, Zip, Cabinet };

struct ArchiveCase {
    const char* name;
    std::function<void(std::vector<RawMember>&)> change;
    PackageError code;
    const char* detail;  // "" = any
    In in = In::Both;
    CabinetShape shape = {};
    // Another reader's refusal of the same fault: libarchive refuses a
    // cabinet whose entries overlap, where the system's reader (Windows)
    // reads each member from its own offset and the member's check finds it.
    PackageError orCode = PackageError::None;
};

struct ArchiveParam {
    const ArchiveCase* c;
    Container container;
};

void PrintTo(const ArchiveParam& p, std::ostream* os) { *os << p.c->name; }

auto Add(RawMember m) {
    return [m](std::vector<RawMember>& members) { members.push_back(m); };
}
auto Remove(const char* name) {
    return [name](std::vector<RawMember>& members) { std::erase_if(members, [&](auto& m) { return m.name == name; }); };
}
auto Rename(const char* from, const char* to) {
    return [from, to](std::vector<RawMember>& members) { Find(members, from)->name = to; };
}
// The member's entry claims another size than its data's. It is moved to
// the end, so that only its own size is wrong: a cabinet's members lie end
// to end in their folder, and a reader refuses a header whose entries do
// not.
auto Claim(const char* name, uint32_t size) {
    return [name, size](std::vector<RawMember>& members) {
        RawMember m = *Find(members, name);
        m.claimedSize = size;
        std::erase_if(members, [&](auto& other) { return other.name == name; });
        members.push_back(m);
    };
}
void NoChange(std::vector<RawMember>&) {}

const ArchiveCase kCases[] = {
    {"ExtraMember", Add({"readme.txt", "hello"}), PackageError::UnexpectedMember, "readme.txt"},
    {"ParentPath", Rename(kFirmwareMember, "../firmware.bin"), PackageError::UnexpectedMember, "../firmware.bin"},
    {"AbsolutePath", Rename(kFirmwareMember, "/tmp/firmware.bin"), PackageError::UnexpectedMember, "/tmp/"},
    {"InAFolder", Rename(kFirmwareMember, "build/firmware.bin"), PackageError::UnexpectedMember, "build/"},
    {"BackslashPath", Rename(kFirmwareMember, "..\\firmware.bin"), PackageError::UnexpectedMember, ""},
    {"NameWithEscape", Add({"\x1b]0;owned\x07", "x"}), PackageError::UnexpectedMember, "?]0;owned?"},
    {"FolderEntry", Add({"firmware.bin/", "", Kind::Folder}), PackageError::UnexpectedMember, "", In::Zip},
    {"SymlinkMember",
     [](auto& members) {
         std::erase_if(members, [](auto& m) { return m.name == kResourceMember; });
         members.push_back({kResourceMember, "/etc/passwd", Kind::Symlink});
     },
     PackageError::NotAFile, "resource.bin", In::Zip},
    {"DuplicateFirmware", Add({kFirmwareMember, "other"}), PackageError::DuplicateMember, "firmware.bin"},
    {"EncryptedFirmware",
     [](auto& members) { Find(members, kFirmwareMember)->encrypted = true; },
     PackageError::EncryptedMember, "", In::Zip},
    {"NoManifest", Remove(kManifestMember), PackageError::MissingMember, "manifest.json"},
    {"NoFirmware", Remove(kFirmwareMember), PackageError::MissingMember, "firmware.bin"},
    {"NoResourceThoughListed", Remove(kResourceMember), PackageError::MissingMember, "resource.bin"},
    {"ResourceThoughListedEmpty",
     [](auto& members) {
         EditManifest(members, [](auto& j) {
             j["resourceLength"] = 0;
             j["resourceSha256"] = CMSha256Hex({});
         });
     },
     PackageError::LengthMismatch, "resource.bin"},
    {"FirmwareLonger", [](auto& members) { Find(members, kFirmwareMember)->data += 'x'; },
     PackageError::LengthMismatch, "firmware.bin"},
    {"ResourceShorter", [](auto& members) { Find(members, kResourceMember)->data.pop_back(); },
     PackageError::LengthMismatch, "resource.bin"},
    {"FirmwareByteChanged", [](auto& members) { Find(members, kFirmwareMember)->data[500] ^= 0x01; },
     PackageError::HashMismatch, "firmware.bin"},
    {"ResourceByteChanged", [](auto& members) { Find(members, kResourceMember)->data[0] ^= 0x80; },
     PackageError::HashMismatch, "resource.bin"},
    {"ManifestHashOfOtherImage",
     [](auto& members) { EditManifest(members, [](auto& j) { j["firmwareSha256"] = j["resourceSha256"]; }); },
     PackageError::HashMismatch, "firmware.bin"},
    {"ManifestNotJson", [](auto& members) { Find(members, kManifestMember)->data = "deviceType=2"; },
     PackageError::BadManifest, ""},
    {"ManifestOutOfRange", [](auto& members) { EditManifest(members, [](auto& j) { j["hardwareVersion"] = 70000; }); },
     PackageError::BadField, "hardwareVersion"},
    {"ManifestNewerFormat", [](auto& members) { EditManifest(members, [](auto& j) { j["formatVersion"] = 7; }); },
     PackageError::UnsupportedFormat, "7"},
    // The entry's size is believed only to refuse early; the data read
    // decides everything else.
    {"ClaimsMoreThanTheBound", Claim(kFirmwareMember, 100u << 20), PackageError::MemberTooLarge, "firmware.bin",
     In::Cabinet},
    {"ClaimsMoreThanTheCabinetHolds", Claim(kResourceMember, 50000), PackageError::NotAnArchive, "", In::Cabinet},
    {"ClaimsLessThanItHolds", Claim(kFirmwareMember, 999), PackageError::LengthMismatch, "firmware.bin", In::Cabinet},
    {"OverlapsTheNextMember",
     [](auto& members) { Find(members, kFirmwareMember)->claimedSize = 1100; },
     PackageError::NotAnArchive, "", In::Cabinet, {}, PackageError::LengthMismatch},
    {"OneCabinetOfASet", NoChange, PackageError::NotAnArchive, "", In::Cabinet, {.hasNext = true}},
    {"UnknownCompression", NoChange, PackageError::NotAnArchive, "", In::Cabinet, {.compression = 7}},
};

std::vector<ArchiveParam> ArchiveParams() {
    std::vector<ArchiveParam> params;
    for (const ArchiveCase& c : kCases) {
        if (c.in != In::Zip) params.push_back({&c, Container::Cabinet});
        // Zip files are read (and made for the test) on Linux only.
        if (c.in != In::Cabinet && pkgtest::MakesZipArchives()) params.push_back({&c, Container::Zip});
    }
    return params;
}

class PackageArchiveTest : public ::testing::TestWithParam<ArchiveParam> {};

TEST_P(PackageArchiveTest, RefusedWithItsProblem) {
    const ArchiveCase& c = *GetParam().c;
    std::vector<RawMember> members = GoodMembers();
    c.change(members);
    const std::vector<uint8_t> file = pkgtest::MakeArchive(members, GetParam().container, c.shape);
    ASSERT_FALSE(file.empty());
    PackageContents out;
    out.firmware = {1, 2, 3};
    const PackageProblem p = ParsePackage(file, &out);
    if (c.orCode != PackageError::None && p.code == c.orCode) {
        EXPECT_FALSE(p.detail.empty());
    } else {
        EXPECT_EQ(p.code, c.code) << p.detail;
        EXPECT_EQ(p.detail.rfind(c.detail, 0), 0u) << p.detail;
    }
    // Nothing of a refused file is handed out.
    EXPECT_EQ(out.firmware, (std::vector<uint8_t>{1, 2, 3}));
}

INSTANTIATE_TEST_SUITE_P(Archive, PackageArchiveTest, ::testing::ValuesIn(ArchiveParams()), [](const auto& info) {
    return std::string(info.param.container == Container::Cabinet ? "Cabinet_" : "Zip_") + info.param.c->name;
});

// The same members laid out by hand read as the writer's cabinet does: the
// fixture's cabinets are ones the readers take, so each case above is
// refused for its own change alone.
TEST(PackageArchive, StoredCabinetOfTheGoodMembersReads) {
    PackageContents out;
    const PackageProblem p = ParsePackage(pkgtest::MakeArchive(GoodMembers()), &out);
    ASSERT_TRUE(p.Ok()) << p.detail;
    EXPECT_EQ(out.firmware, pkgtest::GoodContents().firmware);
}

TEST(PackageArchive, NeitherCabinetNorZipIsNotAnArchive) {
    auto parse = [](const std::string& text) {
        PackageContents out;
        return ParsePackage(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), &out);
    };
    for (const std::string& text : {std::string(), std::string("MSC"), std::string("not a package at all")})
        EXPECT_EQ(parse(text).code, PackageError::NotAnArchive) << text.size() << " bytes";
    // A header of zeros: an invalid cabinet to libarchive, an empty one to
    // the system's reader, which then lacks the manifest.
    EXPECT_FALSE(parse(std::string("MSCF") + std::string(60, '\0')).Ok());
    if (!pkgtest::MakesZipArchives()) return;
    PackageContents out;
    EXPECT_EQ(ParsePackage(pkgtest::MakeArchive(GoodMembers(), Container::Tar), &out).code,
              PackageError::NotAnArchive);
}

// The zip files that version 1.2.16 wrote (deflated), and one repacked with
// its members stored: read on Linux as they always were; the Windows build
// names the format it needs.
TEST(PackageArchive, ZipFilesOfVersion1_2_16) {
    for (const char* name : {"type2-2.0.1-deflated-1.2.16.zip", "type2-2.0.1-stored.zip"}) {
        const std::vector<uint8_t> file = pkgtest::DataFile(name);
        ASSERT_FALSE(file.empty()) << name;
        PackageContents out;
        const PackageProblem p = ParsePackage(file, &out);
        if (!pkgtest::MakesZipArchives()) {
            EXPECT_EQ(p.code, PackageError::ZipNotReadHere) << name;
            continue;
        }
        ASSERT_TRUE(p.Ok()) << name << ": " << p.detail;
        const PackageContents good = pkgtest::GoodContents();
        EXPECT_EQ(out.firmware, good.firmware) << name;
        EXPECT_EQ(out.resource, good.resource) << name;
        EXPECT_EQ(out.manifest.packagedAt, good.manifest.packagedAt) << name;
    }
}

class PackageFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        PackageContents c = pkgtest::GoodContents();
        ASSERT_TRUE(BuildPackage(c, &good_).Ok());
    }
    std::vector<uint8_t> good_;
};

TEST_F(PackageFileTest, WrittenPackageReadsBackExactly) {
    PackageContents in = pkgtest::GoodContents();
    PackageContents out;
    const PackageProblem p = ParsePackage(good_, &out);
    ASSERT_TRUE(p.Ok()) << p.detail;
    EXPECT_EQ(out.firmware, in.firmware);
    EXPECT_EQ(out.resource, in.resource);
    // GoodContents leaves the hash unset, so the value read back must have been filled in by the
    // writer from the image.
    EXPECT_EQ(out.manifest.firmwareSha256, CMSha256Hex(in.firmware));
    EXPECT_EQ(out.manifest.serviceHost, "127.0.0.1");
    EXPECT_EQ(out.manifest.createDate, "2026-03-02");
}

// The writer's cabinet stands alone, as every reader wants it: its
// header's flags name no previous or next cabinet and no reserved area, and
// its number in a set (CFHEADER.iCabinet) is 0, as libarchive insists.
TEST_F(PackageFileTest, WrittenCabinetStandsAlone) {
    ASSERT_GT(good_.size(), 36u);
    EXPECT_EQ(std::string(good_.begin(), good_.begin() + 4), "MSCF");
    EXPECT_EQ(good_[30] | (good_[31] << 8), 0) << "flags";
    EXPECT_EQ(good_[34] | (good_[35] << 8), 0) << "number in the set";
}

// Having no resource is valid: the manifest still carries the hash of zero bytes, and the reader
// must accept that the member is absent.
TEST_F(PackageFileTest, EmptyResourceHasNoMember) {
    PackageContents c = pkgtest::GoodContents();
    c.resource.clear();
    std::vector<uint8_t> file;
    ASSERT_TRUE(BuildPackage(c, &file).Ok());
    PackageContents out;
    ASSERT_TRUE(ParsePackage(file, &out).Ok());
    EXPECT_TRUE(out.resource.empty());
    EXPECT_EQ(out.manifest.resourceSha256, CMSha256Hex({}));
    // A zip keeps its member names uncompressed, so a plain search of the bytes shows whether the
    // member was written.
    EXPECT_EQ(std::string(file.begin(), file.end()).find(kResourceMember), std::string::npos);
}

TEST_F(PackageFileTest, EmptyFirmwareIsNotWritten) {
    PackageContents c = pkgtest::GoodContents();
    c.firmware.clear();
    std::vector<uint8_t> file;
    EXPECT_EQ(BuildPackage(c, &file).code, PackageError::BadField);
}

// Truncated anywhere, the archive is refused: its records no longer add up.
TEST_F(PackageFileTest, TruncatedArchiveIsRefused) {
    // The cuts run from an empty file to one that lacks just its last byte.
    for (size_t keep : {size_t{0}, size_t{4}, size_t{30}, good_.size() / 3, good_.size() / 2, good_.size() - 22,
                        good_.size() - 1}) {
        PackageContents out;
        // A view of the first bytes, without a copy; keep must not exceed the size of good_.
        const PackageProblem p = ParsePackage(std::span(good_).first(keep), &out);
        EXPECT_FALSE(p.Ok()) << "kept " << keep << " of " << good_.size();
    }
}

// One byte changed anywhere in the cabinet's data blocks (the manifest's
// as well as the images') is found, by the blocks' checksums, the inflater
// or the manifest's SHA-256.
TEST_F(PackageFileTest, FlippedByteInTheDataIsRefused) {
    // The first folder's entry follows the 36-byte header; it begins with
    // the offset of the folder's first data block.
    ASSERT_GT(good_.size(), 40u);
    const size_t from = good_[36] | (good_[37] << 8) | (good_[38] << 16) | (size_t{good_[39]} << 24);
    ASSERT_LT(from, good_.size() / 4);
    for (size_t at = from; at < good_.size(); ++at) {
        std::vector<uint8_t> bad = good_;
        bad[at] ^= 0x10;
        PackageContents out;
        EXPECT_FALSE(ParsePackage(bad, &out).Ok()) << "byte " << at;
    }
}

struct LimitCase {
    const char* name;
    PackageLimits limits;
    PackageError code;
    const char* detail;
};

// Each limit is set just under or well under what the good package needs, with the others left at
// their defaults. The image bound of 999 is one less than the 1000 bytes of firmware, while the
// 300 of resource would fit, so the detail must name the firmware. Here the detail is compared
// whole, not as a prefix.
TEST_F(PackageFileTest, BoundsAreKept) {
    PackageLimits manifestLimit;
    manifestLimit.maxManifestBytes = 100;
    PackageLimits imageLimit;
    imageLimit.maxImageBytes = 999;
    PackageLimits fileLimit;
    fileLimit.maxFileBytes = good_.size() - 1;
    const LimitCase cases[] = {
        {"manifest", manifestLimit, PackageError::MemberTooLarge, "manifest.json"},
        {"image", imageLimit, PackageError::MemberTooLarge, "firmware.bin"},
        {"file", fileLimit, PackageError::FileTooLarge, ""},
    };
    for (const LimitCase& c : cases) {
        PackageContents out;
        const PackageProblem p = ParsePackage(good_, &out, c.limits);
        EXPECT_EQ(p.code, c.code) << c.name << ": " << p.detail;
        EXPECT_EQ(p.detail, c.detail) << c.name;
    }
}

// A member that unpacks far beyond its bound from a small file is stopped
// at the bound, not unpacked whole: in the writer's cabinet, and in a zip.
TEST_F(PackageFileTest, InflatingPastTheBoundIsStopped) {
    std::vector<ArchiveMember> members = {{kManifestMember, {}}, {kFirmwareMember, std::vector<uint8_t>(4 << 20)}};
    std::vector<uint8_t> cabinet;
    ASSERT_TRUE(WriteCabinetMembers(members, 0, &cabinet).Ok());
    std::vector<std::vector<uint8_t>> files = {cabinet};
    if (pkgtest::MakesZipArchives())
        files.push_back(pkgtest::MakeArchive({{kFirmwareMember, std::string(4 << 20, '\0')}}, Container::Zip));
    PackageLimits limits;
    limits.maxImageBytes = 1 << 20;
    for (const std::vector<uint8_t>& file : files) {
        ASSERT_LT(file.size(), 64u << 10) << "the member should compress";
        PackageContents out;
        const PackageProblem p = ParsePackage(file, &out, limits);
        EXPECT_EQ(p.code, PackageError::MemberTooLarge) << p.detail;
        EXPECT_EQ(p.detail, kFirmwareMember);
    }
}

class PackageOnDiskTest : public PackageFileTest {
protected:
    // The base must run first, as it builds good_. A skip there returns only from the base's
    // function, so the folder is still made here; TearDown runs for a skipped test too and removes
    // it.
    void SetUp() override {
        PackageFileTest::SetUp();
        // Named after the running test, so tests run in parallel do not share a folder. It is
        // emptied first in case an earlier run was cut short.
        dir_ = std::filesystem::path(TARVEL_BINARY_DIR) / "package-test" /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(PackageOnDiskTest, WriteReplacesAtomicallyAndReadsBack) {
    const std::string path = (dir_ / "p.cab").string();
    { std::ofstream(path) << "an older file"; }
    PackageContents c = pkgtest::GoodContents();
    std::string written;
    ASSERT_TRUE(WritePackageFile(path, c, &written).Ok());
    PackageContents out;
    std::string read;
    const PackageProblem p = ReadPackageFile(path, &out, &read);
    ASSERT_TRUE(p.Ok()) << p.detail;
    EXPECT_EQ(read, written);
    EXPECT_EQ(out.firmware, c.firmware);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(PackageOnDiskTest, UnwritableFolderLeavesNothing) {
    const std::string path = (dir_ / "missing" / "p.cab").string();
    PackageContents c = pkgtest::GoodContents();
    const PackageProblem p = WritePackageFile(path, c);
    EXPECT_EQ(p.code, PackageError::CannotWrite);
    EXPECT_NE(p.detail.find("missing"), std::string::npos) << p.detail;
}

TEST_F(PackageOnDiskTest, MissingFileIsToldAsMissing) {
    PackageContents out;
    const PackageProblem p = ReadPackageFile((dir_ / "none.cab").string(), &out);
    EXPECT_EQ(p.code, PackageError::MissingFile);
    EXPECT_NE(p.detail.find("none.cab"), std::string::npos) << p.detail;
}

}  // namespace
