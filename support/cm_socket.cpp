// The part of CMSocket that is the same on every OS: name lookups on a
// helper thread, and the connect, accept, send and receive loops around the
// waits. The system calls themselves are in support/os/socket_<os>.cpp
// behind support/socket_backend.h.
#include "support/cm_socket.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "support/cm_thread.h"
#include "support/cm_wait.h"
#include "support/socket_backend.h"

namespace {

// Runs non-blocking socket calls in loops: each operation is tried first, and only when the
// backend reports that it would block does the thread wait for the handle and try again. The codes
// of those waits are turned into CMSocketResult values, so a stop request or a time-out reaches
// the caller as its own result. Connect and Listen first turn the host into an address through
// Resolve, then open a new handle in place of the old one. Failed backend calls pass through Fail,
// which keeps the OS error for LastError.
long WaitResultToSocket(int w) {
    switch (w) {
        case CMWaitTimeout: return CMSocketTimeout;
        case CMWaitStopped: return CMSocketStopped;
        // CMWaitReady would land here too, so callers handle it before they convert.
        default: return CMSocketError;
    }
}

// State shared between a lookup's helper thread and its waiter; whichever
// leaves last frees it, so an abandoned lookup cleans up after itself.
struct Lookup {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int status = 0;
    uint32_t address = 0;
};

}  // namespace

// The source gives up its handle, so only one of the two destructors closes it.
CMSocket::CMSocket(CMSocket&& other) noexcept : handle_(other.handle_), lastError_(other.lastError_.load()) {
    other.handle_ = kCMInvalidHandle;
}

CMSocket& CMSocket::operator=(CMSocket&& other) noexcept {
    // Without this test, a self-move would close the very handle it is meant to keep.
    if (this != &other) {
        Close();
        handle_ = other.handle_;
        lastError_ = other.lastError_.load();
        other.handle_ = kCMInvalidHandle;
    }
    return *this;
}

// Must run before any other system call, Close included, that could replace the OS's last error.
long CMSocket::Fail() {
    lastError_ = socketos::LastError();
    return CMSocketError;
}

long CMSocket::Resolve(const std::string& host, int timeoutMs, uint32_t* addressBE) {
    if (CMParseIPv4(host, addressBE)) return 1;
    auto lookup = std::make_shared<Lookup>();
    try {
        // The lambda holds its own copies of the host and the shared state, because the detached
        // thread may outlive this call and the caller's string.
        std::thread([lookup, host] {
            uint32_t address = 0;
            const int found = CMLookupIPv4(host, &address);
            std::lock_guard lock(lookup->m);
            lookup->status = found;
            lookup->address = address;
            lookup->done = true;
            lookup->cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return CMSocketError;
    }
    // The stop waker wakes the wait under the lookup's mutex (made before
    // the mutex is taken, gone after it is released: see CMSemaphore).
    const CMStopWaker wake([&lookup] {
        std::lock_guard hold(lookup->m);
        lookup->cv.notify_all();
    });
    // A fixed deadline, so a wake without a result does not start the time-out afresh. A negative
    // timeoutMs never uses it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::unique_lock lock(lookup->m);
    // A finished lookup is seen first, so its result wins over a stop or time-out that comes at
    // the same moment.
    while (!lookup->done) {
        // Also catches a stop raised before the waker existed, whose notification found nobody
        // waiting yet.
        if (CMStopRequested()) return CMSocketStopped;
        if (timeoutMs < 0)
            lookup->cv.wait(lock);
        else if (lookup->cv.wait_until(lock, deadline) == std::cv_status::timeout && !lookup->done)
            return CMSocketTimeout;
    }
    if (!lookup->status) return CMSocketError;
    *addressBE = lookup->address;
    return 1;
}

long CMSocket::Connect(const std::string& host, uint16_t port, int timeoutMs) {
    Close();
    uint32_t address = 0;
    const long resolved = Resolve(host, timeoutMs, &address);
    if (resolved != 1) return resolved;
    return ConnectTo(address, port, timeoutMs);
}

long CMSocket::ConnectTo(uint32_t address, uint16_t port, int timeoutMs) {
    Close();
    handle_ = socketos::NewSocket();
    if (handle_ == kCMInvalidHandle) return Fail();
    const long started = socketos::StartConnect(handle_, address, port);
    if (started == socketos::kFailed) {
        // The error is saved before Close, which may change it.
        const long r = Fail();
        Close();
        return r;
    }
    // Zero means the connect is still in progress; other results but kFailed skip the wait.
    if (started == 0) {
        const int w = CMWaitWritable(handle_, timeoutMs);
        // A wait error goes on to ConnectError, which fetches the actual reason; a time-out or a
        // stop abandons the attempt.
        if (w != CMWaitReady && w != CMWaitError) {
            Close();
            return WaitResultToSocket(w);
        }
        const int err = socketos::ConnectError(handle_, w == CMWaitError);
        if (err != 0) {
            lastError_ = err;
            Close();
            return CMSocketError;
        }
    }
    return 1;
}

long CMSocket::Listen(const std::string& host, uint16_t port, int backlog) {
    Close();
    uint32_t address = 0;
    const long resolved = Resolve(host, 5000, &address);
    if (resolved != 1) return resolved;
    handle_ = socketos::NewSocket();
    if (handle_ == kCMInvalidHandle) return Fail();
    if (!socketos::BindAndListen(handle_, address, port, backlog)) {
        const long r = Fail();
        Close();
        return r;
    }
    return 1;
}

long CMSocket::Accept(CMSocket* out, int timeoutMs) {
    for (;;) {
        CMNativeHandle accepted = kCMInvalidHandle;
        const long k = socketos::AcceptOne(handle_, &accepted);
        if (k == 1) {
            *out = CMSocket(accepted);
            return 1;
        }
        if (k != socketos::kWouldBlock) return Fail();
        const int w = CMWaitReadable(handle_, timeoutMs);
        // After a ready wait the loop accepts again, since the pending connection may be gone by
        // then.
        if (w != CMWaitReady) return WaitResultToSocket(w);
    }
}

long CMSocket::Send(const void* bytes, size_t n, int timeoutMs) {
    if (handle_ == kCMInvalidHandle) return CMSocketError;
    const auto* p = static_cast<const uint8_t*>(bytes);
    size_t sent = 0;
    while (sent < n) {
        const long k = socketos::SendSome(handle_, p + sent, n - sent);
        if (k > 0) {
            // With n = 10 and 6 bytes taken, the next call offers the remaining 4 from p + 6.
            sent += static_cast<size_t>(k);
            continue;
        }
        if (k == socketos::kWouldBlock) {
            const int w = CMWaitWritable(handle_, timeoutMs);
            if (w != CMWaitReady) return WaitResultToSocket(w);
            continue;
        }
        return Fail();
    }
    return static_cast<long>(n);
}

long CMSocket::Recv(void* buffer, size_t n, int timeoutMs) {
    if (handle_ == kCMInvalidHandle) return CMSocketError;
    bool waitedOnError = false;
    for (;;) {
        const long k = socketos::RecvSome(handle_, buffer, n);
        if (k > 0) return k;
        if (k == 0) return CMSocketClosed;
        if (k != socketos::kWouldBlock) return Fail();
        // This is how RecvNow returns without waiting.
        if (timeoutMs == 0) return CMSocketTimeout;
        // A second would-block after a wait error ends the loop, which could otherwise spin on a
        // handle that keeps reporting errors.
        if (waitedOnError) return CMSocketError;
        const int w = CMWaitReadable(handle_, timeoutMs);
        // On an error, let recv report it itself once more.
        waitedOnError = w == CMWaitError;
        if (w != CMWaitReady && w != CMWaitError) return WaitResultToSocket(w);
    }
}
