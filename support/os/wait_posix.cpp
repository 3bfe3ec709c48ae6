// POSIX waits: poll() on the handle and on a per-thread wake pipe that a stop
// callback writes to, so a stop request ends the wait at once.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "support/cm_thread.h"
#include "support/cm_wait.h"
#include "support/os/unique_fd_posix.h"

namespace {

class WakePipe {
public:
    WakePipe() {
        int fds[2];
        if (pipe(fds) != 0) return;
        read_.Reset(fds[0]);
        write_.Reset(fds[1]);
        for (int fd : fds) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    int ReadEnd() const { return read_.Get(); }
    void Signal() const {
        const char b = 1;
        if (write_.Valid()) (void)!write(write_.Get(), &b, 1);
    }

private:
    CMUniqueFd read_, write_;
};

// A thread's stop request is final, so the pipe is never drained: once
// signalled, every later wait of that thread ends at once.
WakePipe& ThreadWakePipe() {
    thread_local WakePipe pipe;
    return pipe;
}

int WaitFor(CMNativeHandle handle, short events, int timeoutMs) {
    if (CMStopRequested()) return CMWaitStopped;
    WakePipe& wake = ThreadWakePipe();
    const CMStopWaker onStop([&wake] { wake.Signal(); });
    pollfd fds[2] = {{static_cast<int>(handle), events, 0}, {-1, POLLIN, 0}};
    nfds_t count = 1;
    if (onStop.Possible()) {
        fds[1].fd = wake.ReadEnd();
        count = fds[1].fd >= 0 ? 2 : 1;
    }
    for (;;) {
        const int n = poll(fds, count, timeoutMs);
        if (n < 0 && errno == EINTR) {
            if (CMStopRequested()) return CMWaitStopped;
            continue;
        }
        if (n < 0) return CMWaitError;
        if (CMStopRequested()) return CMWaitStopped;
        if (n == 0) return CMWaitTimeout;
        if (fds[0].revents & events) return CMWaitReady;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return CMWaitError;
    }
}

}  // namespace

int CMWaitReadable(CMNativeHandle handle, int timeoutMs) { return WaitFor(handle, POLLIN, timeoutMs); }

// POLLRDHUP alone: the kernel wakes a poller only for the events it asked
// for (and errors), so replies arriving on the socket pass it by, while the
// peer's FIN (POLLRDHUP) or a reset (POLLERR, POLLHUP) ends the wait.
int CMWaitPeerClosed(CMNativeHandle handle) {
    const int w = WaitFor(handle, POLLRDHUP, -1);
    return w == CMWaitError ? CMWaitReady : w;
}

int CMWaitWritable(CMNativeHandle handle, int timeoutMs) { return WaitFor(handle, POLLOUT, timeoutMs); }
