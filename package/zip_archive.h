// The zip container of a package file, behind one backend per OS: libarchive
// where the system has it (package/os/zip_archive_posix.cpp); the Windows
// build has no archive library and says so (zip_archive_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "package/package_problem.h"

struct ZipMember {
    std::string name;
    std::vector<uint8_t> data;
};

// Whether this build reads and writes package files at all.
bool ZipArchivesSupported();

// How many bytes the member of this name may hold; 0 refuses the name
// (UnexpectedMember) before any of its data is read.
using ZipMemberLimit = std::function<size_t(const std::string& name)>;

// Reads every member of the archive held in `file`. Only regular, plain
// (not encrypted) members of an accepted name, each once and within its
// bound, are taken; anything else ends the read with its problem. A name
// is never used as a path.
PackageProblem ReadZipMembers(std::span<const uint8_t> file, const ZipMemberLimit& limitOf,
                              std::vector<ZipMember>* members);

// A zip archive of the members, deflated, each a regular file of mode 0644
// dated `mtime` (seconds since 1970, UTC).
PackageProblem WriteZipMembers(const std::vector<ZipMember>& members, int64_t mtime, std::vector<uint8_t>* file);
