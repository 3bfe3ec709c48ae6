// Windows files through the wide-character calls (paths are UTF-8 in the
// tool, UTF-16 for the system). Handles are owned by a small holder; the
// error text is taken from GetLastError before anything else can change it.
#include <windows.h>

#include <atomic>
#include <string>

#include "support/cm_file.h"
#include "support/file_backend.h"
#include "support/os/win_text_windows.h"

namespace {

using wintext::Widen;

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (Valid()) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return h_; }
    bool Valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE Release() {
        const HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }
    bool Close() {
        const HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h == INVALID_HANDLE_VALUE || CloseHandle(h) != 0;
    }

private:
    HANDLE h_;
};

bool Fail(std::string* error, const std::string& what, const std::string& path) {
    std::string reason = wintext::ErrorText(GetLastError());
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
        reason.pop_back();
    if (error) *error = what + " " + path + ": " + reason;
    return false;
}

bool WriteAll(HANDLE h, const uint8_t* data, size_t length) {
    while (length > 0) {
        const DWORD chunk = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
        DWORD written = 0;
        if (!WriteFile(h, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        length -= written;
    }
    return true;
}

std::string ParentOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return path.substr(0, slash);
}

}  // namespace

CMInputFile::~CMInputFile() { Close(); }

void CMInputFile::Close() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

CMFileResult CMInputFile::Open(const std::string& path, std::string* error) {
    Close();
    path_ = path;
    Handle h(CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid()) {
        const DWORD e = GetLastError();
        Fail(error, "cannot open", path);
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? CMFileResult::Missing : CMFileResult::Failed;
    }
    // A pipe, a console or a port (\\.\pipe\..., CON, COM1) opens like a
    // file: its reads would wait for a writer.
    if (GetFileType(h.Get()) != FILE_TYPE_DISK) {
        fileos::NotARegularFile(path, error);
        return CMFileResult::Failed;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h.Get(), &size)) {
        Fail(error, "cannot read", path);
        return CMFileResult::Failed;
    }
    size_ = static_cast<uint64_t>(size.QuadPart);
    handle_ = reinterpret_cast<intptr_t>(h.Release());
    return CMFileResult::Ok;
}

long CMInputFile::Read(void* buffer, size_t n, std::string* error) {
    if (handle_ == -1) return -1;
    DWORD got = 0;
    const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, want, &got, nullptr)) {
        Fail(error, "cannot read", path_);
        return -1;
    }
    return static_cast<long>(got);
}

bool CMReplaceableTarget(const std::string& path, std::string* target, std::string* error) {
    const std::wstring wide = Widen(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = GetLastError();
        if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) return Fail(error, "cannot look at", path);
        *target = path;
        return true;
    }
    // A folder, or a link (a reparse point) that a rename would replace
    // with a file; a device name (NUL, CON) is no file on a disk.
    bool regular = !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
    if (regular) {
        Handle h(CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        regular = h.Valid() && GetFileType(h.Get()) == FILE_TYPE_DISK;
    }
    if (!regular) {
        return fileos::NotARegularFile(path, error);
    }
    *target = path;
    return true;
}

bool fileos::WriteAndRename(const std::string& path, std::span<const uint8_t> data, std::string* error) {
    static std::atomic<unsigned> serial{0};
    const std::string temp =
        path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(serial++);
    const std::wstring wideTemp = Widen(temp);
    Handle h(CreateFileW(wideTemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid()) return Fail(error, "cannot create", temp);
    auto failAndRemove = [&](const char* what) {
        Fail(error, what, temp);
        h.Close();
        DeleteFileW(wideTemp.c_str());
        return false;
    };
    if (!WriteAll(h.Get(), data.data(), data.size())) return failAndRemove("cannot write");
    if (!FlushFileBuffers(h.Get())) return failAndRemove("cannot flush");
    if (!h.Close()) return failAndRemove("cannot close");
    if (!MoveFileExW(wideTemp.c_str(), Widen(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return failAndRemove("cannot rename");
    return true;
}

bool CMAppendLine(const std::string& path, std::string_view line, std::string* error) {
    if (!CMMakeDirectories(ParentOf(path), error)) return false;
    // FILE_APPEND_DATA alone: every write goes to the current end of the
    // file. The lock keeps a write that ends short from being followed by
    // another process's line before its rest.
    Handle h(CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA | FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid()) return Fail(error, "cannot open", path);
    if (GetFileType(h.Get()) != FILE_TYPE_DISK) {
        return fileos::NotARegularFile(path, error);
    }
    OVERLAPPED whole{};
    if (!LockFileEx(h.Get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
        return Fail(error, "cannot lock", path);
    std::string text(line);
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h.Get(), &size) && size.QuadPart > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(size.QuadPart - 1);
        at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
        char last = '\n';
        DWORD n = 0;
        if (ReadFile(h.Get(), &last, 1, &n, &at) && n == 1 && last != '\n') text.insert(text.begin(), '\n');
    }
    const bool written = WriteAll(h.Get(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (!written) Fail(error, "cannot write", path);
    UnlockFileEx(h.Get(), 0, MAXDWORD, MAXDWORD, &whole);
    return written;
}

bool CMMakeDirectories(const std::string& path, std::string* error) {
    if (path.empty() || path == ".") return true;
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/' && path[at] != '\\') continue;
        const std::string part = path.substr(0, at);
        // A drive ("C:") or a share's root needs no creating.
        if (part.size() == 2 && part[1] == ':') continue;
        if (CreateDirectoryW(Widen(part).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS ||
            GetLastError() == ERROR_ACCESS_DENIED)
            continue;
        return Fail(error, "cannot create the folder", part);
    }
    const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (error) *error = path + " is not a folder";
        return false;
    }
    return true;
}
