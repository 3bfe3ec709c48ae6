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
    Failed,    // the OS refused, or it is no regular file; the error text says why
    TooLarge,  // the file holds more than the bound
    Missing,   // there is nothing at the path (the error text says so too)
};

// A regular file opened for reading. The open never waits: a FIFO or a
// device named where a file belongs (a FIFO's open waits for a writer, its
// reads for data) is refused as no regular file, checked on the descriptor
// opened, not on the path before it.
class CMInputFile {
public:
    CMInputFile() = default;
    ~CMInputFile();
    CMInputFile(const CMInputFile&) = delete;
    CMInputFile& operator=(const CMInputFile&) = delete;

    CMFileResult Open(const std::string& path, std::string* error);
    // The size when it was opened.
    uint64_t Size() const { return size_; }
    // Up to n bytes: how many were read, 0 at the end, -1 on an error.
    long Read(void* buffer, size_t n, std::string* error);

private:
    void Close();

    intptr_t handle_ = -1;  // the descriptor or handle; -1: none
    uint64_t size_ = 0;
    std::string path_;
};

// Reads the whole file into *out when it holds at most maxBytes. A larger
// file is refused before its content is read (TooLarge).
CMFileResult CMReadWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>* out, std::string* error);

// Where CMWriteFileAtomically puts a file named `path`: the path itself
// when nothing is there or a regular file is; the file a symbolic link
// leads to (the link stays a link). False with *error for anything else
// (a device, a FIFO, a folder, a link to nothing or to one of those): such
// a target is never replaced by a file.
bool CMReplaceableTarget(const std::string& path, std::string* target, std::string* error);

// Writes `data` to a new file beside the target (CMReplaceableTarget),
// flushes it to the disk and renames it over the target: a reader sees the
// old file or the whole new one, never a part. The temporary file is
// removed when any step fails.
bool CMWriteFileAtomically(const std::string& path, std::span<const uint8_t> data, std::string* error);

// Appends `line` (which ends in a newline) to the file, creating it (mode
// 0600 where the OS has modes) and its folders as needed (one that is
// there and no regular file is refused, without waiting), in one write in
// append mode under a lock: lines of several processes never mix, and a
// crash leaves at worst the last line cut short. A file that ends in such a
// cut line gets a newline first, so the cut line does not swallow this one.
bool CMAppendLine(const std::string& path, std::string_view line, std::string* error);

// Creates the folder and every missing parent (mode 0700 where the OS has
// modes); true when it exists afterwards.
bool CMMakeDirectories(const std::string& path, std::string* error);
