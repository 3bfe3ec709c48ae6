// The seam between the file helpers' portable part (support/cm_file.cpp)
// and each system's calls (support/os/file_<os>.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace fileos {

// Writes `data` to a new file beside `target`, flushes it and renames it
// over `target` (already checked by CMReplaceableTarget); the temporary
// file is removed when any step fails.
bool WriteAndRename(const std::string& target, std::span<const uint8_t> data, std::string* error);

// The refusal of what is there and no regular file: false, with *error.
bool NotARegularFile(const std::string& path, std::string* error);

}  // namespace fileos
