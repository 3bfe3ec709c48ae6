#include "support/os/unique_fd_posix.h"

#include <unistd.h>

// close() is never repeated after EINTR: Linux has released the number by
// then, and a second close could hit a descriptor opened meanwhile.
void CMUniqueFd::Reset(int fd) {
    const int old = fd_;
    fd_ = fd;
    if (old >= 0 && old != fd) close(old);
}

bool CMUniqueFd::Close() {
    const int fd = Release();
    return fd < 0 || close(fd) == 0;
}
