/*
 * Builds archives in memory, well-formed or deliberately odd, and supplies the good package they
 * are derived from. Members are written in the order given, so duplicates and strange names go in
 * as they are. libarchive hands its output to a callback that appends to a vector, which is
 * returned once the archive is closed. The contents are the same on each run, and the good
 * manifest is computed from them, so tests can compare exact bytes.
 */
#include "zip_fixture.h"

#include "support/cm_sha256.h"

#if !defined(_WIN32)
#include <archive.h>
#include <archive_entry.h>
#endif

namespace pkgtest {

#if !defined(_WIN32)
namespace {

// The context is the output vector given at opening. Returning the full length tells libarchive
// that it was all taken; less would count as a short write.
la_ssize_t Append(archive*, void* context, const void* buffer, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + length);
    return static_cast<la_ssize_t>(length);
}

}  // namespace

std::vector<uint8_t> MakeArchive(const std::vector<RawMember>& members, Container container) {
    std::vector<uint8_t> out;
    archive* a = archive_write_new();
    if (container == Container::Zip) {
        archive_write_set_format_zip(a);
        for (const RawMember& m : members)
            if (m.encrypted) {
                // Options and passphrase must be set before the archive is opened. One marked
                // member is enough, hence the break.
                archive_write_set_options(a, "zip:encryption=zipcrypt");
                archive_write_set_passphrase(a, "secret");
                break;
            }
    } else {
        archive_write_set_format_pax_restricted(a);
    }
    // Zero turns blocking off, so output is not gathered into fixed-size blocks.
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
                archive_entry_set_symlink(e, m.data.c_str());
                break;
        }
        archive_write_header(a, e);
        // Folders and links have no data to write; a link's target already went into its header.
        if (m.kind == Kind::File && !m.data.empty()) archive_write_data(a, m.data.data(), m.data.size());
        archive_write_finish_entry(a);
        archive_entry_free(e);
    }
    // Closing writes the zip's directory through the callback, so the vector is complete only
    // after this.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}
#else
std::vector<uint8_t> MakeArchive(const std::vector<RawMember>&, Container) { return {}; }
#endif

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
    // Unsigned arithmetic wraps by definition, so the sequence is the same on all platforms. The
    // state runs on from firmware to resource, which keeps the two from starting alike.
    auto next = [&x] {
        x = x * 1103515245u + 12345u;
        return static_cast<uint8_t>(x >> 16);
    };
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
