// Package files as they might arrive damaged or tampered with: each is
// refused whole, with the problem that names what is wrong; a good one
// reads back exactly as it was written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "package/package_file.h"
#include "support/cm_sha256.h"
#include "zip_fixture.h"

namespace {

using pkgtest::Container;
using pkgtest::Kind;
using pkgtest::RawMember;

std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The three members of the good package, to be changed by a case.
std::vector<RawMember> GoodMembers() {
    const PackageContents c = pkgtest::GoodContents();
    return {{kManifestMember, pkgtest::GoodManifest()},
            {kFirmwareMember, Text(c.firmware)},
            {kResourceMember, Text(c.resource)}};
}

RawMember* Find(std::vector<RawMember>& members, const std::string& name) {
    for (RawMember& m : members)
        if (m.name == name) return &m;
    return nullptr;
}

void EditManifest(std::vector<RawMember>& members, const std::function<void(nlohmann::ordered_json&)>& edit) {
    RawMember* m = Find(members, kManifestMember);
    auto j = nlohmann::ordered_json::parse(m->data);
    edit(j);
    m->data = j.dump();
}

struct ArchiveCase {
    const char* name;
    std::function<void(std::vector<RawMember>&)> change;
    PackageError code;
    const char* detail;  // "" = any
    Container container = Container::Zip;
};

void PrintTo(const ArchiveCase& c, std::ostream* os) { *os << c.name; }

auto Add(RawMember m) {
    return [m](std::vector<RawMember>& members) { members.push_back(m); };
}
auto Remove(const char* name) {
    return [name](std::vector<RawMember>& members) { std::erase_if(members, [&](auto& m) { return m.name == name; }); };
}
auto Rename(const char* from, const char* to) {
    return [from, to](std::vector<RawMember>& members) { Find(members, from)->name = to; };
}

const ArchiveCase kCases[] = {
    {"ExtraMember", Add({"readme.txt", "hello"}), PackageError::UnexpectedMember, "readme.txt"},
    {"ParentPath", Rename(kFirmwareMember, "../firmware.bin"), PackageError::UnexpectedMember, "../firmware.bin"},
    {"AbsolutePath", Rename(kFirmwareMember, "/tmp/firmware.bin"), PackageError::UnexpectedMember, "/tmp/"},
    {"InAFolder", Rename(kFirmwareMember, "build/firmware.bin"), PackageError::UnexpectedMember, "build/"},
    {"BackslashPath", Rename(kFirmwareMember, "..\\firmware.bin"), PackageError::UnexpectedMember, ""},
    {"NameWithEscape", Add({"\x1b]0;owned\x07", "x"}), PackageError::UnexpectedMember, "?]0;owned?"},
    {"FolderEntry", Add({"firmware.bin/", "", Kind::Folder}), PackageError::UnexpectedMember, ""},
    {"SymlinkMember",
     [](auto& members) {
         std::erase_if(members, [](auto& m) { return m.name == kResourceMember; });
         members.push_back({kResourceMember, "/etc/passwd", Kind::Symlink});
     },
     PackageError::NotAFile, "resource.bin"},
    {"DuplicateFirmware", Add({kFirmwareMember, "other"}), PackageError::DuplicateMember, "firmware.bin"},
    {"EncryptedFirmware",
     [](auto& members) { Find(members, kFirmwareMember)->encrypted = true; },
     PackageError::EncryptedMember, ""},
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
    {"TarInsteadOfZip", [](auto&) {}, PackageError::NotAnArchive, "", Container::Tar},
};

class PackageArchiveTest : public ::testing::TestWithParam<ArchiveCase> {
protected:
    void SetUp() override {
        if (!PackageFilesSupported()) GTEST_SKIP() << "this build reads no package files";
    }
};

TEST_P(PackageArchiveTest, RefusedWithItsProblem) {
    const ArchiveCase& c = GetParam();
    std::vector<RawMember> members = GoodMembers();
    c.change(members);
    const std::vector<uint8_t> file = pkgtest::MakeArchive(members, c.container);
    ASSERT_FALSE(file.empty());
    PackageContents out;
    out.firmware = {1, 2, 3};
    const PackageProblem p = ParsePackage(file, &out);
    EXPECT_EQ(p.code, c.code) << p.detail;
    EXPECT_EQ(p.detail.rfind(c.detail, 0), 0u) << p.detail;
    // Nothing of a refused file is handed out.
    EXPECT_EQ(out.firmware, (std::vector<uint8_t>{1, 2, 3}));
}

INSTANTIATE_TEST_SUITE_P(Archive, PackageArchiveTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class PackageFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PackageFilesSupported()) GTEST_SKIP() << "this build reads no package files";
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
    EXPECT_EQ(out.manifest.firmwareSha256, CMSha256Hex(in.firmware));
    EXPECT_EQ(out.manifest.serviceHost, "127.0.0.1");
    EXPECT_EQ(out.manifest.createDate, "2026-03-02");
}

TEST_F(PackageFileTest, EmptyResourceHasNoMember) {
    PackageContents c = pkgtest::GoodContents();
    c.resource.clear();
    std::vector<uint8_t> file;
    ASSERT_TRUE(BuildPackage(c, &file).Ok());
    PackageContents out;
    ASSERT_TRUE(ParsePackage(file, &out).Ok());
    EXPECT_TRUE(out.resource.empty());
    EXPECT_EQ(out.manifest.resourceSha256, CMSha256Hex({}));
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
    for (size_t keep : {size_t{0}, size_t{4}, size_t{30}, good_.size() / 3, good_.size() / 2, good_.size() - 22,
                        good_.size() - 1}) {
        PackageContents out;
        const PackageProblem p = ParsePackage(std::span(good_).first(keep), &out);
        EXPECT_FALSE(p.Ok()) << "kept " << keep << " of " << good_.size();
    }
}

// One byte changed anywhere in the images' stored data is found, by the
// inflater, the archive's CRC or the manifest's SHA-256.
TEST_F(PackageFileTest, FlippedByteInTheImagesIsRefused) {
    const size_t from = good_.size() / 3, to = 2 * good_.size() / 3;
    for (size_t at = from; at < to; ++at) {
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

// A member that claims a small size but inflates beyond its bound is
// stopped at the bound, not unpacked whole.
TEST_F(PackageFileTest, InflatingPastTheBoundIsStopped) {
    std::vector<RawMember> members = GoodMembers();
    Find(members, kFirmwareMember)->data = std::string(4 << 20, '\0');
    const std::vector<uint8_t> file = pkgtest::MakeArchive(members);
    ASSERT_LT(file.size(), 64u << 10) << "the member should compress";
    PackageLimits limits;
    limits.maxImageBytes = 1 << 20;
    PackageContents out;
    EXPECT_EQ(ParsePackage(file, &out, limits).code, PackageError::MemberTooLarge);
}

class PackageOnDiskTest : public PackageFileTest {
protected:
    void SetUp() override {
        PackageFileTest::SetUp();
        dir_ = std::filesystem::path(TARVEL_BINARY_DIR) / "package-test" /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(PackageOnDiskTest, WriteReplacesAtomicallyAndReadsBack) {
    const std::string path = (dir_ / "p.zip").string();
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
    const std::string path = (dir_ / "missing" / "p.zip").string();
    PackageContents c = pkgtest::GoodContents();
    const PackageProblem p = WritePackageFile(path, c);
    EXPECT_EQ(p.code, PackageError::CannotWrite);
    EXPECT_NE(p.detail.find("missing"), std::string::npos) << p.detail;
}

TEST_F(PackageOnDiskTest, MissingFileIsToldAsMissing) {
    PackageContents out;
    const PackageProblem p = ReadPackageFile((dir_ / "none.zip").string(), &out);
    EXPECT_EQ(p.code, PackageError::MissingFile);
    EXPECT_NE(p.detail.find("none.zip"), std::string::npos) << p.detail;
}

}  // namespace
