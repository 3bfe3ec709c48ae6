// Windows waits on sockets: WSAPoll in short slices, checking the calling
// thread's stop request between them. Winsock has no descriptor that a stop
// callback could poke into a poll set, and an event object tied to the socket
// by WSAEventSelect misses the edge-triggered write readiness, so slicing is
// the robust choice; a slice of 50 ms bounds how late a stop is seen.
#include <winsock2.h>

#include <chrono>

#include "support/cm_thread.h"
#include "support/cm_wait.h"

namespace {

constexpr int kSliceMs = 50;

int WaitFor(CMNativeHandle handle, short events, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        if (CMStopRequested()) return CMWaitStopped;
        int slice = kSliceMs;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 && timeoutMs > 0) return CMWaitTimeout;
            slice = static_cast<int>(left < kSliceMs ? left : kSliceMs);
        }
        WSAPOLLFD fd{};
        fd.fd = static_cast<SOCKET>(handle);
        fd.events = events;
        const int n = WSAPoll(&fd, 1, slice);
        if (n == SOCKET_ERROR) return CMWaitError;
        if (n > 0) {
            if (fd.revents & events) return CMWaitReady;
            if (fd.revents & (POLLERR | POLLHUP | POLLNVAL)) return CMWaitError;
        }
        if (timeoutMs == 0) return CMWaitTimeout;
    }
}

}  // namespace

int CMWaitReadable(CMNativeHandle handle, int timeoutMs) { return WaitFor(handle, POLLRDNORM, timeoutMs); }

// Winsock has no poll event for the peer's close alone, so the wait looks
// once a slice: a peek that finds no bytes and the stream ended (0), or an
// error other than "nothing yet", means the connection is over. Bytes
// waiting to be read (a reply the transaction takes) are left where they are.
int CMWaitPeerClosed(CMNativeHandle handle) {
    for (;;) {
        if (CMStopRequested()) return CMWaitStopped;
        char byte;
        const int n = recv(static_cast<SOCKET>(handle), &byte, 1, MSG_PEEK);
        if (n == 0) return CMWaitReady;
        if (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) return CMWaitReady;
        WSAPOLLFD fd{};
        fd.fd = static_cast<SOCKET>(handle);
        fd.events = POLLRDNORM;
        // With bytes waiting the poll returns at once: sleep the slice then.
        if (n > 0) {
            Sleep(kSliceMs);
        } else if (WSAPoll(&fd, 1, kSliceMs) == SOCKET_ERROR) {
            return CMWaitError;
        }
    }
}

int CMWaitWritable(CMNativeHandle handle, int timeoutMs) { return WaitFor(handle, POLLWRNORM, timeoutMs); }
