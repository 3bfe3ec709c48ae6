// Reading the container through libarchive, from memory. Each read enables
// one format only (no filter), so a tar, a compressed stream or the other
// container is refused as not an archive. A zip is read through its
// central directory (the seekable reader: a file cut short, which has lost
// that directory, is refused rather than read from its local headers); a
// cabinet lists every member in its header, and a member whose data is cut
// off or fails its block checksum is refused by the reader. Each member's
// data is read in pieces, never past its bound: a member that claims one
// size and inflates to another is stopped at the bound either way.
#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <set>

#include "package/package_archive.h"

namespace {

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

constexpr size_t kReadPiece = 64 * 1024;

std::string ReaderWords(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unreadable archive";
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

PackageProblem ReadMembers(std::span<const uint8_t> file, int (*enableFormat)(archive*),
                           const ArchiveMemberLimit& limitOf, std::vector<ArchiveMember>* members) {
    members->clear();
    std::unique_ptr<archive, ReadFree> a(archive_read_new());
    if (!a) return {PackageError::NotAnArchive, "out of memory"};
    enableFormat(a.get());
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
        const std::string shown = PrintableMemberName(raw);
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
        ArchiveMember member;
        member.name = name;
        if (PackageProblem p = ReadData(a.get(), shown, limit, &member.data); !p.Ok()) return p;
        members->push_back(std::move(member));
    }
}

}  // namespace

PackageProblem ReadCabinetMembers(std::span<const uint8_t> file, const ArchiveMemberLimit& limitOf,
                                  std::vector<ArchiveMember>* members) {
    return ReadMembers(file, &archive_read_support_format_cab, limitOf, members);
}

PackageProblem ReadZipMembers(std::span<const uint8_t> file, const ArchiveMemberLimit& limitOf,
                              std::vector<ArchiveMember>* members) {
    return ReadMembers(file, &archive_read_support_format_zip_seekable, limitOf, members);
}
