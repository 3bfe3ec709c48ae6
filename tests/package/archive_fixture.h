// Archives as a package file must not be: members of any name and kind,
// built directly (the product's writer makes only the good kind), and a
// valid package to start from. Cabinets are laid out here byte by byte
// (stored, no compression), so that every build, Windows too, can make
// the ones no cabinet library writes: a name twice, a size that lies, one
// cabinet of a set. Zip and tar archives come from libarchive, on Linux.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "package/package_file.h"

namespace pkgtest {

enum class Kind { File, Folder, Symlink };

struct RawMember {
    std::string name;
    std::string data;  // the bytes, or the target of a link
    Kind kind = Kind::File;
    // Any member marked so encrypts the whole archive (libarchive's option
    // is the writer's); zip only.
    bool encrypted = false;
    // A cabinet's member: the size its entry claims, when not its data's.
    std::optional<uint32_t> claimedSize = std::nullopt;
};

enum class Container { Cabinet, Zip, Tar };

// A cabinet's header flags, for the cabinet that is one of a set.
struct CabinetShape {
    bool hasNext = false;       // names a next cabinet ("part2.cab")
    uint16_t compression = 0;   // the folder's compression type (0: none)
};

// The archive's bytes; empty for a zip or tar where the build has no
// archive library to write one (Windows).
std::vector<uint8_t> MakeArchive(const std::vector<RawMember>& members, Container container = Container::Cabinet,
                                 CabinetShape shape = {});

// Whether this build writes zip and tar archives for the tests.
bool MakesZipArchives();

// A package of 1000 and 300 bytes of firmware and resource (not empty, so
// every member is present), type 2, hardware version 5, version 2.0.1.
PackageContents GoodContents();
// Its manifest as BuildPackage writes it.
std::string GoodManifest();

// A file of tests/package/data/ (zip packages as version 1.2.16 wrote them).
std::vector<uint8_t> DataFile(const std::string& name);

}  // namespace pkgtest
