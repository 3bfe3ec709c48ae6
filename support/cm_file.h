// Whole-file reads with a bound, atomic replacement of a file, and appends
// that never interleave with another process's, for the package files and
// the history of changes. One backend per OS (support/os/file_*.cpp). Paths
// are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// What to write in place of a cut last line (the bytes after the file's last
// newline, without it): a text that ends in a newline.
using CMMendCutLine = std::function<std::string(std::string_view cut)>;

// Appends `line` (which ends in a newline) to the file, creating it (mode
// 0600 where the OS has modes) and its folders as needed (one that is
// there and no regular file is refused, without waiting), in one write in
// append mode under a lock: lines of several processes never mix, and a
// crash leaves at worst the last line cut short. A file that ends in such a
// cut line gets a newline first, so the cut line does not swallow this one;
// with `mend`, a cut line of at most kMaxMendedBytes is replaced by what
// `mend` makes of it instead, in the same write.
bool CMAppendLine(const std::string& path, std::string_view line, std::string* error,
                  const CMMendCutLine& mend = nullptr);
constexpr size_t kMaxMendedBytes = 64 * 1024;
// For the OS backends of CMAppendLine: the cut last line of a file of
// `size` bytes (the bytes after its last newline), read through `readAt`
// (`length` bytes at `offset`; false when it cannot). `mendable` when it
// is at most kMaxMendedBytes long, with where it starts and its bytes.
struct CMCutLine {
    bool cut = false;  // the file does not end in a newline
    bool mendable = false;
    uint64_t start = 0;
    std::string bytes;
};
CMCutLine CMFindCutLine(uint64_t size, const std::function<bool(uint64_t offset, char* into, size_t length)>& readAt);

// A file read in pieces at any offset, for a reader that streams it (from its
// end, too). It is opened without waiting (a FIFO or a device named as the
// file is refused, not waited on) and read only when it is a regular file.
class CMFileReader {
public:
    enum class Opened {
        Ok,
        Missing,  // there is no such file (the error text says so too)
        Failed,   // the OS refused, or it is no regular file: the error text says why
    };
    CMFileReader() = default;
    ~CMFileReader();
    CMFileReader(const CMFileReader&) = delete;
    CMFileReader& operator=(const CMFileReader&) = delete;

    Opened Open(const std::string& path, std::string* error);
    // The size when it was opened, taken while no CMAppendLine of another
    // process was halfway through its write: the file then ends with a
    // whole line, unless a crash cut one.
    uint64_t Size() const { return size_; }
    // Up to `length` bytes from `offset` (fewer only at the end of the
    // file); -1 when the OS refused, with the error text.
    long long ReadAt(uint64_t offset, void* buffer, size_t length, std::string* error);

private:
    intptr_t native_ = -1;  // the descriptor or handle of the OS
    uint64_t size_ = 0;
    std::string path_;
};

// Creates the folder and every missing parent (mode 0700 where the OS has
// modes); true when it exists afterwards.
bool CMMakeDirectories(const std::string& path, std::string* error);
