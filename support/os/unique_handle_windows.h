// The owner of one Windows kernel handle, the twin of CMUniqueFd: closed
// exactly once, when its owner ends or is given another, unless released
// first. Both null and INVALID_HANDLE_VALUE mean none: Windows calls give
// back one or the other on failure.
#pragma once

#include <windows.h>

class CMUniqueHandle {
public:
    CMUniqueHandle() = default;
    explicit CMUniqueHandle(HANDLE h) : h_(h) {}
    ~CMUniqueHandle() { Reset(); }
    CMUniqueHandle(CMUniqueHandle&& other) noexcept : h_(other.Release()) {}
    CMUniqueHandle& operator=(CMUniqueHandle&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    CMUniqueHandle(const CMUniqueHandle&) = delete;
    CMUniqueHandle& operator=(const CMUniqueHandle&) = delete;

    HANDLE Get() const { return h_; }
    bool Valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    // Gives the handle up without closing it; the owner holds none.
    HANDLE Release() {
        const HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    // Closes the handle held (if any) and takes `h` in its place.
    void Reset(HANDLE h = nullptr) {
        const HANDLE old = h_;
        const bool held = Valid();
        h_ = h;
        if (held && old != h) CloseHandle(old);
    }
    // Closes now and tells whether the close succeeded: a delayed write
    // error may show only here. True when none was held.
    bool Close() {
        const bool held = Valid();
        const HANDLE h = Release();
        return !held || CloseHandle(h) != 0;
    }

private:
    HANDLE h_ = nullptr;
};
