/*
 * Builds package archives in memory for the tests, along with the contents and manifest of one
 * valid package. MakeArchive sends a cabinet to MakeCabinet, which appends header, entries and
 * data to one byte vector and goes back to fill in offsets once they are known. Zip and tar go to
 * MakeLibarchive, whose output reaches a vector through Append. GoodContents yields the same bytes
 * on every call and GoodManifest derives its lengths and hashes from them, so a test can alter one
 * thing and leave the rest consistent.
 */
#include "archive_fixture.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "support/cm_sha256.h"

#if !defined(_WIN32)
#include <archive.h>
#include <archive_entry.h>
#endif

namespace pkgtest {

namespace {

// Low byte first, the byte order cabinet fields use: 0x1234 is stored as 34 12.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, static_cast<uint16_t>(v));
    Put16(out, static_cast<uint16_t>(v >> 16));
}
// Overwrites four bytes that must already be in the vector; it never grows it, so a placeholder
// has to be put there first.
void Set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A cabinet of one folder, its members' data stored one after the other in
// blocks of at most 32 KiB, with no checksums (a checksum of 0 means none).
std::vector<uint8_t> MakeCabinet(const std::vector<RawMember>& members, CabinetShape shape) {
    constexpr size_t kBlock = 32768;
    std::string data;
    for (const RawMember& m : members) data += m.data;
    // Rounds up: 32769 bytes take two blocks, of 32768 and 1. Blocks are cut from the joined data,
    // so one may span several members.
    const size_t blocks = data.empty() ? 0 : (data.size() + kBlock - 1) / kBlock;
    std::vector<uint8_t> out = {'M', 'S', 'C', 'F'};
    Put32(out, 0);
    Put32(out, 0);  // cbCabinet, set at the end
    Put32(out, 0);
    Put32(out, 0);  // coffFiles, set below
    Put32(out, 0);
    out.push_back(3);  // version 1.3
    out.push_back(1);
    Put16(out, 1);
    Put16(out, static_cast<uint16_t>(members.size()));
    Put16(out, shape.hasNext ? 0x0002 : 0);
    Put16(out, 0x1234);  // set id
    Put16(out, 0);       // number in the set
    if (shape.hasNext) {
        // Each string goes in with its terminating zero, 17 bytes in all, which moves the folder
        // entry from offset 36 to 53. Hence folderAt is measured, not assumed.
        for (const char* s : {"part2.cab", "disk 2"}) out.insert(out.end(), s, s + std::strlen(s) + 1);
    }
    const size_t folderAt = out.size();
    Put32(out, 0);  // coffCabStart, set below
    Put16(out, static_cast<uint16_t>(blocks));
    // Only the label changes with the shape: the data below is stored uncompressed whatever type
    // is named here.
    Put16(out, shape.compression);
    Set32(out, 16, static_cast<uint32_t>(out.size()));
    uint32_t offset = 0;
    for (const RawMember& m : members) {
        Put32(out, m.claimedSize.value_or(static_cast<uint32_t>(m.data.size())));
        // The offset advances by the real data size, not the claimed one. A false claim therefore
        // leaves the other entries correct, and overlaps the next member or runs past the folder's
        // end.
        Put32(out, offset);
        Put16(out, 0);       // folder 0
        Put16(out, 0x5A42);  // 2025-02-02
        Put16(out, 0x6000);  // 12:00:00
        Put16(out, 0x20);    // archive
        out.insert(out.end(), m.name.begin(), m.name.end());
        out.push_back(0);
        offset += static_cast<uint32_t>(m.data.size());
    }
    Set32(out, folderAt, static_cast<uint32_t>(out.size()));
    for (size_t at = 0; at < data.size(); at += kBlock) {
        const size_t n = std::min(kBlock, data.size() - at);
        Put32(out, 0);
        // Packed and unpacked size are equal because the block is stored. Both fit 16 bits, as n
        // is at most 32768.
        Put16(out, static_cast<uint16_t>(n));
        Put16(out, static_cast<uint16_t>(n));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    Set32(out, 8, static_cast<uint32_t>(out.size()));
    return out;
}

#if !defined(_WIN32)

// The write callback of libarchive: context is the vector given to archive_write_open. Returning
// the full length reports that everything was taken; a smaller count would mean a partial write.
la_ssize_t Append(archive*, void* context, const void* buffer, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + length);
    return static_cast<la_ssize_t>(length);
}

std::vector<uint8_t> MakeLibarchive(const std::vector<RawMember>& members, Container container) {
    std::vector<uint8_t> out;
    archive* a = archive_write_new();
    if (container == Container::Zip) {
        archive_write_set_format_zip(a);
        // Encryption is an option of the writer, so it has to be set before the archive is opened,
        // and the first marked member settles it.
        for (const RawMember& m : members)
            if (m.encrypted) {
                archive_write_set_options(a, "zip:encryption=zipcrypt");
                archive_write_set_passphrase(a, "secret");
                break;
            }
    } else {
        archive_write_set_format_pax_restricted(a);
    }
    // Zero turns off blocking, so output is passed on without being gathered into fixed-size
    // blocks.
    archive_write_set_bytes_per_block(a, 0);
    archive_write_open(a, &out, nullptr, Append, nullptr);
    for (const RawMember& m : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        archive_entry_set_perm(e, 0644);
        switch (m.kind) {
            case Kind::File:
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
                break;
            case Kind::Folder: archive_entry_set_filetype(e, AE_IFDIR); break;
            case Kind::Symlink:
                archive_entry_set_filetype(e, AE_IFLNK);
                // A link's target travels in the header, so its data is not written as a body
                // below.
                archive_entry_set_symlink(e, m.data.c_str());
                break;
        }
        archive_write_header(a, e);
        if (m.kind == Kind::File && !m.data.empty()) archive_write_data(a, m.data.data(), m.data.size());
        archive_write_finish_entry(a);
        archive_entry_free(e);
    }
    // Closing writes the archive's trailing records, such as a zip's central directory, through
    // Append. It must come before out is returned.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}
#else
std::vector<uint8_t> MakeLibarchive(const std::vector<RawMember>&, Container) { return {}; }
#endif

}  // namespace

std::vector<uint8_t> MakeArchive(const std::vector<RawMember>& members, Container container, CabinetShape shape) {
    if (container == Container::Cabinet) return MakeCabinet(members, shape);
    return MakeLibarchive(members, container);
}

// Its condition must stay the same as the one around MakeLibarchive: tests ask here before they
// expect a zip or tar with any bytes in it.
bool MakesZipArchives() {
#if defined(_WIN32)
    return false;
#else
    return true;
#endif
}

// Binary mode keeps Windows from translating line ends. A file that cannot be opened gives an
// empty vector, not an error, so callers check for that.
std::vector<uint8_t> DataFile(const std::string& name) {
    std::ifstream in(std::string(TARVEL_SOURCE_DIR) + "/tests/package/data/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Leaves the manifest's lengths and hashes unset; GoodManifest fills them in.
PackageContents GoodContents() {
    PackageContents c;
    PackageManifest& m = c.manifest;
    m.deviceType = 2;
    m.hardwareVersion = 5;
    m.major = 2;
    m.minor = 0;
    m.patch = 1;
    m.createDate = "2026-03-02";
    m.catalogueId = 202;
    m.serviceHost = "127.0.0.1";
    m.servicePort = 2936;
    m.packagedAt = "2026-05-20T09:14:03Z";
    // Bytes as firmware looks: no run a compressor could fold away.
    uint32_t x = 0x12345678;
    auto next = [&x] {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, since the low bits of such a generator repeat after short periods.
        // The first byte is 0x71, from x = 0x0B719151.
        return static_cast<uint8_t>(x >> 16);
    };
    // Both images draw on one running state, so the order and the counts fix the bytes. The stored
    // zip files are compared with them, and a change here would make those tests fail.
    for (int i = 0; i < 1000; ++i) c.firmware.push_back(next());
    for (int i = 0; i < 300; ++i) c.resource.push_back(next());
    return c;
}

std::string GoodManifest() {
    // Filled here as the writer fills it, so that the Windows build, which
    // writes no package, checks the same manifest.
    PackageContents c = GoodContents();
    c.manifest.firmwareLength = static_cast<uint32_t>(c.firmware.size());
    c.manifest.firmwareSha256 = CMSha256Hex(c.firmware);
    c.manifest.resourceLength = static_cast<uint32_t>(c.resource.size());
    c.manifest.resourceSha256 = CMSha256Hex(c.resource);
    return EncodeManifest(c.manifest);
}

}  // namespace pkgtest
