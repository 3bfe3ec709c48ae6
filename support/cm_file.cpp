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
    CMInputFile file;
    if (const CMFileResult opened = file.Open(path, error); opened != CMFileResult::Ok) return opened;
    if (file.Size() > maxBytes) return CMFileResult::TooLarge;
    out->clear();
    out->reserve(static_cast<size_t>(file.Size()));
    // Read to the end rather than the size seen at the open: a file that
    // grows while it is read is still bounded, one that shrinks is taken
    // as it ends.
    uint8_t chunk[64 * 1024];
    for (;;) {
        const long n = file.Read(chunk, sizeof chunk, error);
        if (n < 0) return CMFileResult::Failed;
        if (n == 0) break;
        if (out->size() + static_cast<size_t>(n) > maxBytes) return CMFileResult::TooLarge;
        out->insert(out->end(), chunk, chunk + n);
    }
    return CMFileResult::Ok;
}
