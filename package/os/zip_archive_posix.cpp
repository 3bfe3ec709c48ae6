// The zip container through libarchive, reading from and writing to memory.
// Reading takes the zip format only (no other format or filter is enabled,
// so a tar or a compressed stream is refused as not an archive), reads it
// through the central directory only (the seekable reader: a file cut
// short, which has lost that directory, is refused rather than read from
// its local headers), and reads each member's data in pieces, never past
// its bound: a member that claims one size and inflates to another is
// stopped at the bound either way.
#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <set>

#include "package/zip_archive.h"

namespace {

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

constexpr size_t kReadPiece = 64 * 1024;

std::string ReaderWords(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unreadable archive";
}

// A member name as it may appear in a message: printable ASCII, bounded,
// so a hostile name cannot put control sequences on the user's terminal.
std::string Printable(const char* name) {
    constexpr size_t kMaxShown = 64;
    if (!name) return "?";
    std::string out;
    for (const char* p = name; *p && out.size() < kMaxShown; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return out;
}

PackageProblem ReadData(archive* a, const std::string& name, size_t limit, std::vector<uint8_t>* data) {
    uint8_t piece[kReadPiece];
    for (;;) {
        const la_ssize_t n = archive_read_data(a, piece, sizeof piece);
        if (n == 0) return {};
        if (n < 0) return {PackageError::NotAnArchive, name + ": " + ReaderWords(a)};
        if (data->size() + static_cast<size_t>(n) > limit) return {PackageError::MemberTooLarge, name};
        data->insert(data->end(), piece, piece + n);
    }
}

la_ssize_t AppendTo(archive*, void* context, const void* buffer, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    out->insert(out->end(), bytes, bytes + length);
    return static_cast<la_ssize_t>(length);
}

}  // namespace

bool ZipArchivesSupported() { return true; }

PackageProblem ReadZipMembers(std::span<const uint8_t> file, const ZipMemberLimit& limitOf,
                              std::vector<ZipMember>* members) {
    members->clear();
    std::unique_ptr<archive, ReadFree> a(archive_read_new());
    if (!a) return {PackageError::NotAnArchive, "out of memory"};
    archive_read_support_format_zip_seekable(a.get());
    if (file.empty() || archive_read_open_memory(a.get(), file.data(), file.size()) != ARCHIVE_OK)
        return {PackageError::NotAnArchive, file.empty() ? "empty file" : ReaderWords(a.get())};
    std::set<std::string> seen;
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) return {};
        // A warning is no better than an error here: the entry may be
        // misread (a name that does not convert, a size that disagrees).
        if (r != ARCHIVE_OK) return {PackageError::NotAnArchive, ReaderWords(a.get())};
        const char* raw = archive_entry_pathname(entry);
        const std::string shown = Printable(raw);
        const size_t limit = raw ? limitOf(raw) : 0;
        if (limit == 0) return {PackageError::UnexpectedMember, shown};
        const std::string name = raw;
        if (!seen.insert(name).second) return {PackageError::DuplicateMember, shown};
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) ||
            archive_entry_symlink(entry))
            return {PackageError::NotAFile, shown};
        if (archive_entry_is_encrypted(entry)) return {PackageError::EncryptedMember, shown};
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > static_cast<la_int64_t>(limit))
            return {PackageError::MemberTooLarge, shown};
        ZipMember member;
        member.name = name;
        if (PackageProblem p = ReadData(a.get(), shown, limit, &member.data); !p.Ok()) return p;
        members->push_back(std::move(member));
    }
}

PackageProblem WriteZipMembers(const std::vector<ZipMember>& members, int64_t mtime, std::vector<uint8_t>* file) {
    file->clear();
    std::unique_ptr<archive, WriteFree> a(archive_write_new());
    if (!a) return {PackageError::CannotWrite, "out of memory"};
    auto failed = [&] { return PackageProblem{PackageError::CannotWrite, ReaderWords(a.get())}; };
    if (archive_write_set_format_zip(a.get()) != ARCHIVE_OK ||
        archive_write_zip_set_compression_deflate(a.get()) != ARCHIVE_OK ||
        // No blocking: the archive ends where its last record ends.
        archive_write_set_bytes_per_block(a.get(), 0) != ARCHIVE_OK ||
        archive_write_open(a.get(), file, nullptr, AppendTo, nullptr) != ARCHIVE_OK)
        return failed();
    for (const ZipMember& m : members) {
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), m.name.c_str());
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(m.data.size()));
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_mtime(entry.get(), mtime, 0);
        if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) return failed();
        size_t at = 0;
        while (at < m.data.size()) {
            const la_ssize_t n = archive_write_data(a.get(), m.data.data() + at, m.data.size() - at);
            if (n <= 0) return failed();
            at += static_cast<size_t>(n);
        }
        if (archive_write_finish_entry(a.get()) != ARCHIVE_OK) return failed();
    }
    if (archive_write_close(a.get()) != ARCHIVE_OK) return failed();
    return {};
}
