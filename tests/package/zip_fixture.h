// Archives as a package file must not be: members of any name and kind,
// built with libarchive directly (the product's writer makes only the good
// kind), and a valid package to start from.
#pragma once

#include <cstdint>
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
    // is the writer's).
    bool encrypted = false;
};

enum class Container { Zip, Tar };

// The archive's bytes; empty where the build has no archive library.
std::vector<uint8_t> MakeArchive(const std::vector<RawMember>& members, Container container = Container::Zip);

// A package of 1000 and 300 bytes of firmware and resource (not empty, so
// every member is present), type 2, hardware version 5, version 2.0.1.
PackageContents GoodContents();
// Its manifest as BuildPackage writes it.
std::string GoodManifest();

}  // namespace pkgtest
