// Windows files through the wide-character calls (paths are UTF-8 in the
// tool, UTF-16 for the system). Handles are owned by a small holder; the
// error text is taken from GetLastError before anything else can change it.
#include <windows.h>

#include <atomic>
#include <string>

#include "support/cm_file.h"
#include "support/file_backend.h"
#include "support/os/unique_handle_windows.h"
#include "support/os/win_text_windows.h"

namespace {

using wintext::Widen;

bool Fail(std::string* error, const std::string& what, const std::string& path) {
    const std::string reason = wintext::ErrorText(GetLastError());
    if (error) *error = what + " " + path + ": " + reason;
    return false;
}

bool WriteAll(HANDLE h, const uint8_t* data, size_t length) {
    while (length > 0) {
        // WriteFile takes a 32-bit length, so larger data goes out in pieces of at most 1 GiB: 2.5
        // GiB takes writes of 1, 1 and 0.5. A write of zero bytes counts as failure, or the loop
        // might never end.
        const DWORD chunk = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
        DWORD written = 0;
        if (!WriteFile(h, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        length -= written;
    }
    return true;
}

std::string ParentOf(const std::string& path) {
    // "C:\a\b.txt" gives "C:\a", a bare "b.txt" gives ".", and "\b.txt" gives an empty string,
    // which CMMakeDirectories accepts as nothing to create.
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return path.substr(0, slash);
}

}  // namespace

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
        CMUniqueHandle h(CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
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
    CMUniqueHandle h(CreateFileW(wideTemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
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

namespace {

bool ReadAtOffset(HANDLE h, uint64_t offset, void* buffer, DWORD length, DWORD* got) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    *got = 0;
    if (ReadFile(h, buffer, length, got, &at)) return true;
    return GetLastError() == ERROR_HANDLE_EOF;
}

bool MoveTo(HANDLE h, uint64_t offset, DWORD method) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(h, at, nullptr, method) != 0;
}

}  // namespace

bool CMAppendLine(const std::string& path, std::string_view line, std::string* error, const CMMendCutLine& mend) {
    if (!CMMakeDirectories(ParentOf(path), error)) return false;
    // Write access beside append access, so that a cut line can be cut off
    // to be mended; every write goes to the end, found under the lock. The
    // lock keeps a write that ends short from being followed by another
    // process's line before its rest.
    CMUniqueHandle h(CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid()) return Fail(error, "cannot open", path);
    if (GetFileType(h.Get()) != FILE_TYPE_DISK) {
        return fileos::NotARegularFile(path, error);
    }
    OVERLAPPED whole{};
    if (!LockFileEx(h.Get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
        return Fail(error, "cannot lock", path);
    std::string text;
    LARGE_INTEGER size{};
    CMCutLine cut;
    if (GetFileSizeEx(h.Get(), &size))
        cut = CMFindCutLine(static_cast<uint64_t>(size.QuadPart), [&](uint64_t at, char* into, size_t length) {
            DWORD n = 0;
            return ReadAtOffset(h.Get(), at, into, static_cast<DWORD>(length), &n) && n == length;
        });
    // A cut line is replaced in this write by what `mend` makes of it; if
    // the write fails, its bytes are put back.
    const bool mending = cut.mendable && mend && MoveTo(h.Get(), cut.start, FILE_BEGIN) && SetEndOfFile(h.Get());
    if (mending) text = mend(cut.bytes);
    else if (cut.cut) text = "\n";
    text += line;
    const bool written = MoveTo(h.Get(), 0, FILE_END) &&
                         WriteAll(h.Get(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (!written) {
        Fail(error, "cannot write", path);
        if (mending && MoveTo(h.Get(), cut.start, FILE_BEGIN) && SetEndOfFile(h.Get()))
            WriteAll(h.Get(), reinterpret_cast<const uint8_t*>(cut.bytes.data()), cut.bytes.size());
    }
    UnlockFileEx(h.Get(), 0, MAXDWORD, MAXDWORD, &whole);
    return written;
}

bool CMMakeDirectories(const std::string& path, std::string* error) {
    if (path.empty() || path == ".") return true;
    // Creates each prefix from the top down: "C:\a\b" yields "C:", "C:\a" and "C:\a\b". Starting
    // at 1 keeps a leading separator from producing an empty part.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/' && path[at] != '\\') continue;
        const std::string part = path.substr(0, at);
        // A drive ("C:") or a share's root needs no creating.
        if (part.size() == 2 && part[1] == ':') continue;
        // Access denied is passed over because a parent the user can't create may well exist
        // already; the check after the loop decides.
        if (CreateDirectoryW(Widen(part).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS ||
            GetLastError() == ERROR_ACCESS_DENIED)
            continue;
        return Fail(error, "cannot create the folder", part);
    }
    // Also catches a plain file of that name, which CreateDirectoryW reports as already existing.
    const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (error) *error = path + " is not a folder";
        return false;
    }
    return true;
}

namespace {

// A writer holds its lock for one write. A reader waits this long for a
// moment between two writes (to take the size), and for a range that a
// writer's lock holds (Windows refuses such a read while it lasts).
constexpr int kLockWaitTries = 2000;
constexpr DWORD kLockWaitStepMs = 1;

uint64_t SizeBetweenAppends(HANDLE h) {
    OVERLAPPED whole{};
    bool locked = false;
    for (int tries = 0; !locked && tries < kLockWaitTries; ++tries) {
        locked = LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole) != 0;
        if (!locked) Sleep(kLockWaitStepMs);
    }
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    if (locked) UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
    return static_cast<uint64_t>(size.QuadPart);
}

}  // namespace

CMFileReader::~CMFileReader() {
    if (native_ != -1) CloseHandle(reinterpret_cast<HANDLE>(native_));
}

CMFileReader::Opened CMFileReader::Open(const std::string& path, std::string* error) {
    path_ = path;
    CMUniqueHandle h(CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid()) {
        const DWORD e = GetLastError();
        Fail(error, "cannot open", path);
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? Opened::Missing : Opened::Failed;
    }
    // A pipe, a console or a port (\\.\pipe\..., CON, COM1) opens like a
    // file: its reads would wait for a writer.
    if (GetFileType(h.Get()) != FILE_TYPE_DISK) {
        fileos::NotARegularFile(path, error);
        return Opened::Failed;
    }
    size_ = SizeBetweenAppends(h.Get());
    native_ = reinterpret_cast<intptr_t>(h.Release());
    return Opened::Ok;
}

long long CMFileReader::ReadAt(uint64_t offset, void* buffer, size_t length, std::string* error) {
    const HANDLE h = reinterpret_cast<HANDLE>(native_);
    size_t done = 0;
    int lockedTries = 0;
    while (done < length) {
        const DWORD chunk = length - done > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length - done);
        DWORD n = 0;
        if (!ReadAtOffset(h, offset + done, static_cast<char*>(buffer) + done, chunk, &n)) {
            if (GetLastError() == ERROR_LOCK_VIOLATION && ++lockedTries < kLockWaitTries) {
                Sleep(kLockWaitStepMs);
                continue;
            }
            Fail(error, "cannot read", path_);
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    return static_cast<long long>(done);
}
