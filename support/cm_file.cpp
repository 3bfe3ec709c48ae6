// The parts of the file helpers that are the same on every system; the
// system calls are in support/os/file_*.cpp.
#include "support/cm_file.h"

#include "support/file_backend.h"

namespace fileos {

bool NotARegularFile(const std::string& path, std::string* error) {
    if (error) *error = path + " is not a regular file";
    return false;
}

}  // namespace fileos

bool CMWriteFileAtomically(const std::string& path, std::span<const uint8_t> data, std::string* error) {
    std::string target;
    return CMReplaceableTarget(path, &target, error) && fileos::WriteAndRename(target, data, error);
}

CMFileResult CMReadWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>* out, std::string* error) {
    CMFileReader file;
    switch (file.Open(path, error)) {
        case CMFileReader::Opened::Ok: break;
        case CMFileReader::Opened::Missing: return CMFileResult::Missing;
        case CMFileReader::Opened::Failed: return CMFileResult::Failed;
    }
    if (file.Size() > maxBytes) return CMFileResult::TooLarge;
    out->clear();
    out->reserve(static_cast<size_t>(file.Size()));
    // Read to the end rather than the size seen at the open: a file that
    // grows while it is read is still bounded, one that shrinks is taken
    // as it ends.
    uint8_t chunk[64 * 1024];
    for (;;) {
        const long long n = file.ReadAt(out->size(), chunk, sizeof chunk, error);
        if (n < 0) return CMFileResult::Failed;
        if (n == 0) break;
        if (out->size() + static_cast<size_t>(n) > maxBytes) return CMFileResult::TooLarge;
        out->insert(out->end(), chunk, chunk + n);
    }
    return CMFileResult::Ok;
}

CMCutLine CMFindCutLine(uint64_t size, const std::function<bool(uint64_t, char*, size_t)>& readAt) {
    CMCutLine c;
    char last = '\n';
    if (size == 0 || !readAt(size - 1, &last, 1) || last == '\n') return c;
    c.cut = true;
    // One byte more than a mendable line: its newline, if it is one.
    const uint64_t from = size > kMaxMendedBytes + 1 ? size - (kMaxMendedBytes + 1) : 0;
    std::string tail(static_cast<size_t>(size - from), '\0');
    if (!readAt(from, tail.data(), tail.size())) return c;
    const size_t newline = tail.rfind('\n');
    // Without a newline in the bytes read, the line begins before them
    // unless they are the whole file.
    if (newline == std::string::npos && from != 0) return c;
    const size_t start = newline == std::string::npos ? 0 : newline + 1;
    if (tail.size() - start > kMaxMendedBytes) return c;
    c.mendable = true;
    c.start = from + start;
    c.bytes = tail.substr(start);
    return c;
}
