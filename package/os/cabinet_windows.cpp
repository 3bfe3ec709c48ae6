// The cabinet container through the system's cabinet API (cabinet.dll):
// FDI reads, FCI writes. Both do every read, write and seek through
// callbacks, which serve them here from memory: the cabinet, FCI's
// temporary files and the members never touch the disk, and no name from
// a cabinet is ever used as a path. Windows has no zip reader of its own
// (and Debian's cross toolchain ships no archive library), so a zip package
// of version 1.2.16 and earlier is named as such and refused.
#include <windows.h>
#include <fcntl.h>
#include <fci.h>
#include <fdi.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "package/package_archive.h"

namespace {

// One open "file" of the callbacks: a byte vector with a position. Reads
// come from `source` (the cabinet, a member to add), writes grow `sink`
// (the cabinet written, a temporary file, a member read) up to `limit`.
struct OpenFile {
    std::span<const uint8_t> source = {};
    std::vector<uint8_t>* sink = nullptr;
    size_t position = 0;
    size_t limit = SIZE_MAX;
    bool overLimit = false;

    std::span<const uint8_t> Bytes() const { return sink ? std::span<const uint8_t>(*sink) : source; }
};

// Every handle of one read or write, freed when it ends, whether or not
// the cabinet API closed it (it may not, after an error).
struct Handles {
    std::vector<std::unique_ptr<OpenFile>> open;

    INT_PTR Add(OpenFile file) {
        open.push_back(std::make_unique<OpenFile>(file));
        return reinterpret_cast<INT_PTR>(open.back().get());
    }
};

OpenFile* FileOf(INT_PTR handle) { return reinterpret_cast<OpenFile*>(handle); }

constexpr UINT kFailed = static_cast<UINT>(-1);

UINT Read(OpenFile* f, void* out, UINT cb) {
    const std::span<const uint8_t> bytes = f->Bytes();
    if (f->position >= bytes.size()) return 0;
    const size_t n = std::min<size_t>(cb, bytes.size() - f->position);
    std::memcpy(out, bytes.data() + f->position, n);
    f->position += n;
    return static_cast<UINT>(n);
}

UINT Write(OpenFile* f, const void* in, UINT cb) {
    if (!f->sink) return kFailed;
    if (f->position + cb > f->limit) {
        f->overLimit = true;
        return kFailed;
    }
    if (f->sink->size() < f->position + cb) f->sink->resize(f->position + cb);
    std::memcpy(f->sink->data() + f->position, in, cb);
    f->position += cb;
    return cb;
}

long Seek(OpenFile* f, long distance, int from) {
    const long long base = from == SEEK_SET   ? 0
                           : from == SEEK_CUR ? static_cast<long long>(f->position)
                                              : static_cast<long long>(f->Bytes().size());
    const long long to = base + distance;
    if (to < 0 || to > LONG_MAX) return -1;
    f->position = static_cast<size_t>(to);
    return static_cast<long>(to);
}

void* DIAMONDAPI Alloc(ULONG cb) { return std::malloc(cb); }
void DIAMONDAPI Free(void* memory) { std::free(memory); }

// --- reading (FDI) ---------------------------------------------------------------

// FDI's file callbacks take no context of their own: the read under way on
// this thread is found here (FDICopy calls them on its caller's thread).
struct Reading {
    std::span<const uint8_t> cabinet;
    const ArchiveMemberLimit* limitOf = nullptr;
    // A deque, so that the member being written stays where its handle
    // points while the next ones are added.
    std::deque<ArchiveMember> members;
    std::set<std::string> seen;
    Handles handles;
    PackageProblem problem;
    OpenFile* member = nullptr;  // the member being unpacked
    std::string memberName;
};
thread_local Reading* tReading = nullptr;

// The only file FDI opens by name is the cabinet itself.
INT_PTR DIAMONDAPI ReadOpen(char*, int oflag, int) {
    if (!tReading || (oflag & (_O_WRONLY | _O_RDWR | _O_CREAT))) return -1;
    return tReading->handles.Add({.source = tReading->cabinet});
}
UINT DIAMONDAPI ReadRead(INT_PTR h, void* out, UINT cb) { return Read(FileOf(h), out, cb); }
UINT DIAMONDAPI ReadWrite(INT_PTR h, void* in, UINT cb) { return Write(FileOf(h), in, cb); }
int DIAMONDAPI ReadClose(INT_PTR) { return 0; }
long DIAMONDAPI ReadSeek(INT_PTR h, long distance, int from) { return Seek(FileOf(h), distance, from); }

// Refuses the cabinet: FDI ends the copy when a notification returns -1.
INT_PTR Refuse(Reading* r, PackageError code, const std::string& detail) {
    r->problem = {code, detail};
    return -1;
}

INT_PTR DIAMONDAPI Notify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION n) {
    auto* r = static_cast<Reading*>(n->pv);
    switch (type) {
        case fdintCABINET_INFO:
            // psz1 names the next cabinet of a set: a package stands alone.
            if (n->psz1 && *n->psz1) return Refuse(r, PackageError::NotAnArchive, "one cabinet of a set");
            return 0;
        case fdintPARTIAL_FILE:
        case fdintNEXT_CABINET:
            return Refuse(r, PackageError::NotAnArchive, "one cabinet of a set");
        case fdintCOPY_FILE: {
            const std::string shown = PrintableMemberName(n->psz1);
            const size_t limit = n->psz1 ? (*r->limitOf)(n->psz1) : 0;
            if (limit == 0) return Refuse(r, PackageError::UnexpectedMember, shown);
            const std::string name = n->psz1;
            if (!r->seen.insert(name).second) return Refuse(r, PackageError::DuplicateMember, shown);
            if (n->cb < 0 || static_cast<unsigned long>(n->cb) > limit)
                return Refuse(r, PackageError::MemberTooLarge, shown);
            r->members.push_back({name, {}});
            r->memberName = shown;
            const INT_PTR h = r->handles.Add({.sink = &r->members.back().data, .limit = limit});
            r->member = FileOf(h);
            return h;
        }
        case fdintCLOSE_FILE_INFO:
            r->member = nullptr;
            return TRUE;
        case fdintENUMERATE: return 0;
    }
    return 0;
}

std::string FdiWords(int oper) {
    switch (oper) {
        case FDIERROR_NOT_A_CABINET: return "not a cabinet";
        case FDIERROR_UNKNOWN_CABINET_VERSION: return "unknown cabinet version";
        case FDIERROR_CORRUPT_CABINET: return "damaged cabinet";
        case FDIERROR_BAD_COMPR_TYPE: return "unknown compression";
        case FDIERROR_MDI_FAIL: return "damaged compressed data";
        case FDIERROR_RESERVE_MISMATCH: return "damaged cabinet header";
        case FDIERROR_WRONG_CABINET: return "one cabinet of a set";
        case FDIERROR_ALLOC_FAIL: return "out of memory";
        default: return "unreadable cabinet (error " + std::to_string(oper) + ")";
    }
}

struct FdiDestroy {
    void operator()(void* fdi) const { FDIDestroy(fdi); }
};

// --- writing (FCI) ---------------------------------------------------------------

// The files FCI writes by name: the cabinet and its temporary files.
struct Writing {
    const std::vector<ArchiveMember>* members = nullptr;
    std::map<std::string, std::vector<uint8_t>> files;
    Handles handles;
    int temporaries = 0;
    USHORT dosDate = 0, dosTime = 0;
};

constexpr const char kCabinetName[] = "package.cab";
// What FCIAddFile is told the source of member i is called.
constexpr const char kMemberSource[] = "member:";
// The header's number of this cabinet in its set (CFHEADER.iCabinet, two
// bytes at offset 34), which must be 0 for a cabinet that stands alone:
// libarchive reads any other as one of a set and refuses it. FCI's
// implementations disagree on it: Windows writes CCAB.iCab less one (its
// cabinets count from 1), Wine 8 writes it as it is. No checksum covers
// the header, so it is set to 0 once written, whichever FCI ran.
constexpr size_t kCabinetNumberAt = 34;

INT_PTR DIAMONDAPI WriteOpen(char* name, int oflag, int, int* err, void* pv) {
    auto* w = static_cast<Writing*>(pv);
    auto it = w->files.find(name);
    if (it == w->files.end()) {
        if (!(oflag & _O_CREAT)) {
            *err = ENOENT;
            return -1;
        }
        it = w->files.emplace(name, std::vector<uint8_t>{}).first;
    }
    if (oflag & _O_TRUNC) it->second.clear();
    return w->handles.Add({.sink = &it->second});
}
UINT DIAMONDAPI WriteRead(INT_PTR h, void* out, UINT cb, int*, void*) { return Read(FileOf(h), out, cb); }
UINT DIAMONDAPI WriteWrite(INT_PTR h, void* in, UINT cb, int* err, void*) {
    const UINT n = Write(FileOf(h), in, cb);
    if (n == kFailed) *err = ENOSPC;
    return n;
}
int DIAMONDAPI WriteClose(INT_PTR, int*, void*) { return 0; }
long DIAMONDAPI WriteSeek(INT_PTR h, long distance, int from, int* err, void*) {
    const long at = Seek(FileOf(h), distance, from);
    if (at < 0) *err = EINVAL;
    return at;
}
int DIAMONDAPI WriteDelete(char* name, int*, void* pv) {
    static_cast<Writing*>(pv)->files.erase(name);
    return 0;
}
BOOL DIAMONDAPI TempName(char* name, int size, void* pv) {
    auto* w = static_cast<Writing*>(pv);
    return std::snprintf(name, static_cast<size_t>(size), "temporary:%d", w->temporaries++) < size;
}
int DIAMONDAPI Placed(PCCAB, char*, long, BOOL, void*) { return 0; }
// The whole package goes into one cabinet: there is never a next one.
BOOL DIAMONDAPI NextCabinet(PCCAB, ULONG, void*) { return FALSE; }
long DIAMONDAPI Status(UINT, ULONG, ULONG, void*) { return 0; }

INT_PTR DIAMONDAPI OpenMember(char* source, USHORT* date, USHORT* time, USHORT* attributes, int* err, void* pv) {
    auto* w = static_cast<Writing*>(pv);
    const size_t index = std::strtoul(source + std::strlen(kMemberSource), nullptr, 10);
    if (std::strncmp(source, kMemberSource, std::strlen(kMemberSource)) != 0 || index >= w->members->size()) {
        *err = ENOENT;
        return -1;
    }
    *date = w->dosDate;
    *time = w->dosTime;
    *attributes = FILE_ATTRIBUTE_ARCHIVE;
    return w->handles.Add({.source = (*w->members)[index].data});
}

std::string FciWords(int oper) {
    switch (oper) {
        case FCIERR_ALLOC_FAIL: return "out of memory";
        case FCIERR_TEMP_FILE: return "cannot write a temporary file";
        case FCIERR_CAB_FILE: return "cannot write the cabinet";
        case FCIERR_MCI_FAIL: return "compression failed";
        default: return "cannot write the cabinet (error " + std::to_string(oper) + ")";
    }
}

struct FciDestroy {
    void operator()(void* fci) const { FCIDestroy(fci); }
};

}  // namespace

PackageProblem ReadCabinetMembers(std::span<const uint8_t> file, const ArchiveMemberLimit& limitOf,
                                  std::vector<ArchiveMember>* members) {
    members->clear();
    if (file.empty()) return {PackageError::NotAnArchive, "empty file"};
    Reading reading;
    reading.cabinet = file;
    reading.limitOf = &limitOf;
    ERF erf{};
    const std::unique_ptr<void, FdiDestroy> fdi(
        FDICreate(Alloc, Free, ReadOpen, ReadRead, ReadWrite, ReadClose, ReadSeek, cpuUNKNOWN, &erf));
    if (!fdi) return {PackageError::NotAnArchive, FdiWords(erf.erfOper)};
    tReading = &reading;
    char name[] = "package.cab";
    char path[] = "";
    const BOOL copied = FDICopy(fdi.get(), name, path, 0, Notify, nullptr, &reading);
    tReading = nullptr;
    if (!reading.problem.Ok()) return reading.problem;
    if (!copied) {
        // A member that outgrew its bound fails FDI's write of it.
        if (reading.member && reading.member->overLimit) return {PackageError::MemberTooLarge, reading.memberName};
        return {PackageError::NotAnArchive, FdiWords(erf.erfOper)};
    }
    members->assign(std::make_move_iterator(reading.members.begin()), std::make_move_iterator(reading.members.end()));
    return {};
}

PackageProblem ReadZipMembers(std::span<const uint8_t>, const ArchiveMemberLimit&,
                              std::vector<ArchiveMember>* members) {
    members->clear();
    return {PackageError::ZipNotReadHere, ""};
}

PackageProblem WriteCabinetMembers(const std::vector<ArchiveMember>& members, int64_t mtime,
                                   std::vector<uint8_t>* file) {
    file->clear();
    Writing writing;
    writing.members = &members;
    // Cabinets hold DOS dates; the time written is UTC, as on Linux.
    const uint64_t ticks = (static_cast<uint64_t>(mtime) + 11644473600ull) * 10000000ull;
    const FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    FileTimeToDosDateTime(&utc, &writing.dosDate, &writing.dosTime);

    CCAB cab{};
    cab.cb = CB_MAX_DISK;
    cab.cbFolderThresh = CB_MAX_DISK;
    cab.iCab = 1;
    std::strcpy(cab.szCab, kCabinetName);
    ERF erf{};
    const std::unique_ptr<void, FciDestroy> fci(FCICreate(&erf, Placed, Alloc, Free, WriteOpen, WriteRead, WriteWrite,
                                                          WriteClose, WriteSeek, WriteDelete, TempName, &cab,
                                                          &writing));
    if (!fci) return {PackageError::CannotWrite, FciWords(erf.erfOper)};
    for (size_t i = 0; i < members.size(); ++i) {
        std::string source = kMemberSource + std::to_string(i);
        std::string name = members[i].name;
        if (!FCIAddFile(fci.get(), source.data(), name.data(), FALSE, NextCabinet, Status, OpenMember,
                        tcompTYPE_MSZIP))
            return {PackageError::CannotWrite, FciWords(erf.erfOper)};
    }
    if (!FCIFlushCabinet(fci.get(), FALSE, NextCabinet, Status))
        return {PackageError::CannotWrite, FciWords(erf.erfOper)};
    const auto it = writing.files.find(kCabinetName);
    if (it == writing.files.end() || it->second.size() < kCabinetNumberAt + 2)
        return {PackageError::CannotWrite, "no cabinet was written"};
    *file = std::move(it->second);
    (*file)[kCabinetNumberAt] = 0;
    (*file)[kCabinetNumberAt + 1] = 0;
    return {};
}
