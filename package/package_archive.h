// The container of a package file, behind one backend per OS. Package files
// are cabinets (.cab), a format both systems read and write with a library
// of their own: on Linux libarchive reads them and libgcab writes them
// (package/os/archive_read_posix.cpp, cabinet_write_posix.cpp), on Windows
// the system's cabinet API does both (FDI and FCI, cabinet_windows.cpp).
// The zip files that version 1.2.16 and earlier wrote are read on Linux
// (libarchive); the Windows build names the format it needs instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "package/package_problem.h"

struct ArchiveMember {
    std::string name;
    std::vector<uint8_t> data;
};

// A member name as it may appear in a message: printable ASCII, bounded,
// so a hostile name cannot put control sequences on the user's terminal.
std::string PrintableMemberName(const char* name);

// How many bytes the member of this name may hold; 0 refuses the name
// (UnexpectedMember) before any of its data is read.
using ArchiveMemberLimit = std::function<size_t(const std::string& name)>;

// Reads every member of the cabinet held in `file`. Only regular members
// of an accepted name, each once and within its bound, are taken, from a
// cabinet that is whole and stands alone (not one of a set spanning
// several cabinets); anything else ends the read with its problem. A name
// is never used as a path: nothing is written anywhere but to memory.
PackageProblem ReadCabinetMembers(std::span<const uint8_t> file, const ArchiveMemberLimit& limitOf,
                                  std::vector<ArchiveMember>* members);

// The same for a zip archive, with its own refusals too (folders, links,
// encrypted members), where this build reads zip files at all.
PackageProblem ReadZipMembers(std::span<const uint8_t> file, const ArchiveMemberLimit& limitOf,
                              std::vector<ArchiveMember>* members);

// A cabinet of the members in one folder, compressed with MSZIP (the
// deflate-based method every cabinet reader has), each dated `mtime`
// (seconds since 1970, written as UTC) with the archive attribute only.
PackageProblem WriteCabinetMembers(const std::vector<ArchiveMember>& members, int64_t mtime,
                                   std::vector<uint8_t>* file);
