// The owner of one POSIX file descriptor: the descriptor is closed exactly
// once, when its owner ends or is given another, unless it was released
// first. Move-only, so that no two owners ever close the same number (a
// number closed twice may by then belong to another thread's open file).
// For the POSIX backends only; the Windows ones keep their handles.
#pragma once

class CMUniqueFd {
public:
    CMUniqueFd() = default;
    explicit CMUniqueFd(int fd) : fd_(fd) {}
    ~CMUniqueFd() { Reset(); }
    CMUniqueFd(CMUniqueFd&& other) noexcept : fd_(other.Release()) {}
    CMUniqueFd& operator=(CMUniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    CMUniqueFd(const CMUniqueFd&) = delete;
    CMUniqueFd& operator=(const CMUniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it; the owner holds none.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held (if any) and takes `fd` in its place.
    void Reset(int fd = -1);
    // Closes now and tells whether the close succeeded: a file system may
    // report a delayed write error only here. True when none was held.
    bool Close();

private:
    int fd_ = -1;
};
