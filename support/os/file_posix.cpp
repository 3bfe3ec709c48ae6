// POSIX files: the descriptor is owned by a small holder, the error text is
// taken from errno before anything else can change it, and every step of an
// atomic replacement is checked (a rename over the target is atomic on one
// file system, which the temporary file beside the target guarantees).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "support/cm_file.h"
#include "support/file_backend.h"

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now and reports whether the close succeeded (a delayed write
    // error of some file systems shows only here).
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || close(fd) == 0;
    }

private:
    int fd_;
};

bool Fail(std::string* error, const std::string& what, const std::string& path) {
    const int e = errno;
    if (error) *error = what + " " + path + ": " + std::strerror(e);
    return false;
}

bool WriteAll(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

std::string ParentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A descriptor that names a regular file, or false with *error. Asked of
// the descriptor, not of the path before the open, so that what is read or
// written is what was checked.
bool IsRegular(int fd, const std::string& path, std::string* error) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return Fail(error, "cannot read", path);
    return S_ISREG(st.st_mode) || fileos::NotARegularFile(path, error);
}

}  // namespace

CMInputFile::~CMInputFile() { Close(); }

void CMInputFile::Close() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
    handle_ = -1;
}

CMFileResult CMInputFile::Open(const std::string& path, std::string* error) {
    Close();
    path_ = path;
    // O_NONBLOCK: the open of a FIFO would wait for a writer, and a
    // terminal's could become the controlling one without O_NOCTTY. Both
    // are refused right after as no regular file; a regular file reads the
    // same with the flag as without.
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.Valid()) {
        const bool missing = errno == ENOENT;
        Fail(error, "cannot open", path);
        return missing ? CMFileResult::Missing : CMFileResult::Failed;
    }
    if (!IsRegular(fd.Get(), path, error)) return CMFileResult::Failed;
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0) {
        Fail(error, "cannot read", path);
        return CMFileResult::Failed;
    }
    size_ = static_cast<uint64_t>(st.st_size);
    handle_ = fd.Release();
    return CMFileResult::Ok;
}

long CMInputFile::Read(void* buffer, size_t n, std::string* error) {
    if (handle_ < 0) return -1;
    for (;;) {
        const ssize_t got = read(static_cast<int>(handle_), buffer, n);
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        Fail(error, "cannot read", path_);
        return -1;
    }
}

bool CMReplaceableTarget(const std::string& path, std::string* target, std::string* error) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return Fail(error, "cannot look at", path);
        *target = path;
        return true;
    }
    std::string resolved = path;
    if (S_ISLNK(st.st_mode)) {
        // The file the link leads to is replaced, beside itself, and the
        // link stays: a rename over the link would put a file in its place.
        std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
        if (!real) return Fail(error, "cannot follow the link", path);
        resolved = real.get();
        if (stat(resolved.c_str(), &st) != 0) return Fail(error, "cannot look at", resolved);
    }
    if (!S_ISREG(st.st_mode)) {
        return fileos::NotARegularFile(path, error);
    }
    *target = resolved;
    return true;
}

bool fileos::WriteAndRename(const std::string& path, std::span<const uint8_t> data, std::string* error) {
    // A name of this process's own beside the target (same file system, so
    // the rename is atomic); O_EXCL refuses one that is already there. The
    // file gets the usual mode under the user's umask: a package is no secret.
    static std::atomic<unsigned> serial{0};
    const std::string temp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    Fd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.Valid()) return Fail(error, "cannot create", temp);
    auto failAndRemove = [&](const char* what) {
        Fail(error, what, temp);
        unlink(temp.c_str());
        return false;
    };
    if (!WriteAll(fd.Get(), data.data(), data.size())) return failAndRemove("cannot write");
    if (fsync(fd.Get()) != 0) return failAndRemove("cannot flush");
    if (!fd.Close()) return failAndRemove("cannot close");
    if (rename(temp.c_str(), path.c_str()) != 0) return failAndRemove("cannot rename");
    // The rename itself reaches the disk with the folder's entry.
    Fd dir(open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) fsync(dir.Get());
    return true;
}

bool CMAppendLine(const std::string& path, std::string_view line, std::string* error) {
    if (!CMMakeDirectories(ParentOf(path), error)) return false;
    // O_NONBLOCK: a FIFO in the history's place is refused below instead
    // of taking (and holding) the line.
    Fd fd(open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600));
    if (!fd.Valid()) return Fail(error, "cannot open", path);
    if (!IsRegular(fd.Get(), path, error)) return false;
    // O_APPEND puts each write at the end; the lock also keeps a write that
    // the kernel cuts short (a signal, a full disk) from being followed by
    // another process's line before its rest.
    while (flock(fd.Get(), LOCK_EX) != 0)
        if (errno != EINTR) return Fail(error, "cannot lock", path);
    std::string text(line);
    struct stat st {};
    char last = '\n';
    if (fstat(fd.Get(), &st) == 0 && st.st_size > 0 && pread(fd.Get(), &last, 1, st.st_size - 1) == 1 && last != '\n')
        text.insert(text.begin(), '\n');
    const bool written = WriteAll(fd.Get(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (!written) Fail(error, "cannot write", path);
    flock(fd.Get(), LOCK_UN);
    return written;
}

bool CMMakeDirectories(const std::string& path, std::string* error) {
    if (path.empty()) return true;
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) == 0 || errno == EEXIST) continue;
        return Fail(error, "cannot create the folder", part);
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (error) *error = path + " is not a folder";
        return false;
    }
    return true;
}
