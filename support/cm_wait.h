// Waiting for an OS handle (socket, serial port, pty) in a way that the
// calling worker thread's stop request wakes at once.
#pragma once

#include <cstdint>

#include "support/cm_native.h"

enum CMWaitResult : int {
    CMWaitReady = 1,
    CMWaitTimeout = 0,
    CMWaitError = -1,  // the handle reports an error or hang-up
    CMWaitStopped = -2,
};

// timeoutMs < 0 waits without a time limit (still woken by the stop request).
int CMWaitReadable(CMNativeHandle handle, int timeoutMs);
int CMWaitWritable(CMNativeHandle handle, int timeoutMs);
// Waits without a time limit until the peer of a connected stream socket
// has closed it or the connection broke (CMWaitReady, or CMWaitError), or
// the stop request comes (CMWaitStopped). Bytes that arrive do not end the
// wait, and on Linux do not even wake the waiting thread: a thread that
// only watches a connection for its end costs nothing while another
// thread reads the replies on it.
int CMWaitPeerClosed(CMNativeHandle handle);
