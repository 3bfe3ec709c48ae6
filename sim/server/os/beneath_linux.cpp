// Opening catalogue files beneath the catalogue's directory on Linux:
// openat2 with RESOLVE_BENEATH, which refuses any path (".." or a link,
// however deep) that would leave the directory, and checks it at the time
// of the open, so a link swapped in after a check cannot get past. Where
// the kernel has no openat2 (before 5.6, or a filter that forbids it), and
// for an absolute link, which RESOLVE_BENEATH refuses even when it points
// into the directory, the file's real path must lie within the
// directory's, and the file opened must be the one whose path was checked.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sim/server/host.h"
#include "support/os/unique_fd_posix.h"

namespace fs = std::filesystem;

namespace srv {

namespace {

// O_NONBLOCK: opening a FIFO would wait for a writer; it is refused below
// as not a regular file. The descriptor reads a regular file as usual.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

std::string RealPath(const fs::path& p) {
    std::unique_ptr<char, decltype(&std::free)> real(realpath(p.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

bool Fail(const fs::path& file, const std::string& why, std::string* error) {
    *error = file.string() + ": " + why;
    return false;
}

CMUniqueFd OpenChecked(const fs::path& root, const fs::path& file, std::string* error) {
    const fs::path absRoot = fs::absolute(root).lexically_normal();
    const fs::path absFile = fs::absolute(file).lexically_normal();
    const fs::path relative = absFile.lexically_relative(absRoot);
    if (relative.empty() || *relative.begin() == "..") {
        Fail(file, "not inside the catalogue", error);
        return CMUniqueFd();
    }
    const CMUniqueFd dir(open(absRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid()) {
        Fail(absRoot, std::string("cannot be read (") + std::strerror(errno) + ")", error);
        return CMUniqueFd();
    }
    open_how how{};
    how.flags = kOpenFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, dir.Get(), relative.c_str(), &how, sizeof how);
    if (fd >= 0) return CMUniqueFd(static_cast<int>(fd));
    // EXDEV: the path left the directory, or went through an absolute link
    // (which RESOLVE_BENEATH never follows, even into the directory); the
    // real path decides.
    if (errno != EXDEV && errno != ENOSYS && errno != EPERM) {
        Fail(file, std::string("cannot be read (") + std::strerror(errno) + ")", error);
        return CMUniqueFd();
    }
    // The real path must stay inside the real root.
    const std::string realRoot = RealPath(absRoot), realFile = RealPath(absFile);
    if (realRoot.empty() || realFile.empty()) {
        Fail(file, "cannot be read", error);
        return CMUniqueFd();
    }
    if (realFile.compare(0, realRoot.size(), realRoot) != 0 || realFile.size() <= realRoot.size() ||
        realFile[realRoot.size()] != '/') {
        Fail(file, "a link that leads out of the catalogue", error);
        return CMUniqueFd();
    }
    CMUniqueFd opened(open(realFile.c_str(), kOpenFlags | O_NOFOLLOW));
    struct stat checked {}, got {};
    if (!opened.Valid() || stat(realFile.c_str(), &checked) != 0 || fstat(opened.Get(), &got) != 0 ||
        checked.st_dev != got.st_dev || checked.st_ino != got.st_ino) {
        Fail(file, "cannot be read, or changed while it was opened", error);
        return CMUniqueFd();
    }
    return opened;
}

// Opens and checks that it is a regular file; *size gets its size.
CMUniqueFd OpenRegular(const fs::path& root, const fs::path& file, uint64_t* size, std::string* error) {
    CMUniqueFd fd = OpenChecked(root, file, error);
    if (!fd.Valid()) return fd;
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        Fail(file, "not a regular file", error);
        return CMUniqueFd();
    }
    *size = static_cast<uint64_t>(st.st_size);
    return fd;
}

}  // namespace

bool SizeBeneath(const fs::path& root, const fs::path& file, uint64_t* size, std::string* error) {
    return OpenRegular(root, file, size, error).Valid();
}

bool ReadBeneath(const fs::path& root, const fs::path& file, uint64_t maxBytes, std::vector<uint8_t>* out,
                 std::string* error) {
    uint64_t size = 0;
    const CMUniqueFd fd = OpenRegular(root, file, &size, error);
    if (!fd.Valid()) return false;
    if (size > maxBytes) return Fail(file, "larger than " + std::to_string(maxBytes) + " bytes", error);
    out->assign(size, 0);
    size_t got = 0;
    while (got < out->size()) {
        const ssize_t n = read(fd.Get(), out->data() + got, out->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail(file, n < 0 ? std::strerror(errno) : "shorter than it was", error);
        got += static_cast<size_t>(n);
    }
    // Grown since: the rest is not part of what was checked.
    uint8_t more;
    if (read(fd.Get(), &more, 1) > 0) return Fail(file, "longer than it was", error);
    return true;
}

}  // namespace srv
