// Whole-file reads with a bound, atomic replacement of a file, and appends
// that never interleave with another process's, for the package files and
// the history of changes. One backend per OS (support/os/file_*.cpp). Paths
// are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class CMFileResult {
    Ok,
    Failed,    // the OS refused; the error text says why
    TooLarge,  // the file holds more than the bound
};

// Reads the whole file into *out when it holds at most maxBytes. A larger
// file is refused before its content is read (TooLarge).
CMFileResult CMReadWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>* out, std::string* error);

// Writes `data` to a new file beside `path`, flushes it to the disk and
// renames it over `path`: a reader sees the old file or the whole new one,
// never a part. The temporary file is removed when any step fails.
bool CMWriteFileAtomically(const std::string& path, std::span<const uint8_t> data, std::string* error);

// Appends `line` (which ends in a newline) to the file, creating it (mode
// 0600 where the OS has modes) and its folders as needed, in one write in
// append mode under a lock: lines of several processes never mix, and a
// crash leaves at worst the last line cut short. A file that ends in such a
// cut line gets a newline first, so the cut line does not swallow this one.
bool CMAppendLine(const std::string& path, std::string_view line, std::string* error);

// Creates the folder and every missing parent (mode 0700 where the OS has
// modes); true when it exists afterwards.
bool CMMakeDirectories(const std::string& path, std::string* error);
