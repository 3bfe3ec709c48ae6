// POSIX sockets behind CMSocket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "support/cm_socket.h"
#include "support/cm_thread.h"
#include "support/cm_wait.h"

namespace {

int Fd(CMNativeHandle h) { return static_cast<int>(h); }

long WaitResultToSocket(int w) {
    switch (w) {
        case CMWaitTimeout: return CMSocketTimeout;
        case CMWaitStopped: return CMSocketStopped;
        default: return CMSocketError;
    }
}

CMNativeHandle NewSocket() {
    // Non-blocking from the start, so socket calls return at once and the waiting happens in
    // CMWaitReadable and CMWaitWritable, which see the timeout and the stop request. SOCK_CLOEXEC
    // keeps the descriptor out of programs started with exec.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    return fd < 0 ? kCMInvalidHandle : fd;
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

int CMSocketStartup() {
    // By default, writing to a connection the peer has closed ends the process with SIGPIPE;
    // ignored, the write fails with EPIPE instead.
    signal(SIGPIPE, SIG_IGN);
    return 1;
}

CMSocket::CMSocket(CMSocket&& other) noexcept : handle_(other.handle_), lastError_(other.lastError_.load()) {
    other.handle_ = kCMInvalidHandle;
}

CMSocket& CMSocket::operator=(CMSocket&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = other.handle_;
        lastError_ = other.lastError_.load();
        other.handle_ = kCMInvalidHandle;
    }
    return *this;
}

// Reads errno, so call it right after the failed call; a Close in between could overwrite the
// code.
long CMSocket::Fail() {
    lastError_ = errno;
    return CMSocketError;
}

std::string CMSocket::LastErrorText() const { return std::strerror(lastError_); }

bool CMParseIPv4(const std::string& host, uint32_t* addressBE) {
    in_addr numeric{};
    if (inet_pton(AF_INET, host.c_str(), &numeric) != 1) return false;
    *addressBE = numeric.s_addr;
    return true;
}

int CMLookupIPv4(const std::string& host, uint32_t* addressBE) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    const int ok = (rc == 0 && found) ? 1 : 0;
    if (ok) *addressBE = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    if (found) freeaddrinfo(found);
    return ok;
}

// Gives 1, CMSocketTimeout, CMSocketStopped or CMSocketError. A numeric address returns at once; a
// name goes to a detached thread, since getaddrinfo cannot be cancelled, and this call stops
// waiting when it must. A negative timeoutMs waits without limit.
long CMSocket::Resolve(const std::string& host, int timeoutMs, uint32_t* addressBE) {
    if (CMParseIPv4(host, addressBE)) return 1;
    auto lookup = std::make_shared<Lookup>();
    try {
        // The captures are copies because the thread may outlive this call, when the caller's host
        // string could be gone.
        std::thread([lookup, host] {
            uint32_t address = 0;
            const int found = CMLookupIPv4(host, &address);
            // The lock is taken only after the slow lookup, so the waiter can still time out or
            // stop meanwhile.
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::unique_lock lock(lookup->m);
    // done is tested before the stop request and again after a timeout, so an answer that has
    // already arrived is used.
    while (!lookup->done) {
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
    handle_ = NewSocket();
    if (handle_ == kCMInvalidHandle) return Fail();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address;
    if (connect(Fd(handle_), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS) {
            const long r = Fail();
            Close();
            return r;
        }
        const int w = CMWaitWritable(handle_, timeoutMs);
        // CMWaitError passes on to SO_ERROR, which holds the actual cause, such as ECONNREFUSED. A
        // timeout or stop closes the half-open socket and leaves lastError_ as it was.
        if (w != CMWaitReady && w != CMWaitError) {
            Close();
            return WaitResultToSocket(w);
        }
        int err = 0;
        socklen_t len = sizeof err;
        // Writable means only that the attempt is over; SO_ERROR tells whether it succeeded.
        getsockopt(Fd(handle_), SOL_SOCKET, SO_ERROR, &err, &len);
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
    handle_ = NewSocket();
    if (handle_ == kCMInvalidHandle) return Fail();
    const int one = 1;
    // Lets a restarted listener bind its port while old connections on it are still in TIME_WAIT.
    setsockopt(Fd(handle_), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // Port 0 lets the system pick a free port, which LocalPort then reports.
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address;
    if (bind(Fd(handle_), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(Fd(handle_), backlog) != 0) {
        const long r = Fail();
        Close();
        return r;
    }
    return 1;
}

// Accepts first and waits only when nothing is pending, then tries again, since a connection may
// vanish between the wake-up and the accept. timeoutMs counts anew for each wait.
long CMSocket::Accept(CMSocket* out, int timeoutMs) {
    for (;;) {
        const int fd = accept4(Fd(handle_), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            *out = CMSocket(fd);
            return 1;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail();
        const int w = CMWaitReadable(handle_, timeoutMs);
        if (w != CMWaitReady) return WaitResultToSocket(w);
    }
}

uint16_t CMSocket::LocalPort() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(Fd(handle_), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

// All or nothing to the caller: n once the kernel has taken the whole buffer, otherwise an error
// code that does not tell how many bytes went out. The timeout limits each wait for buffer space,
// not the whole call.
long CMSocket::Send(const void* bytes, size_t n, int timeoutMs) {
    if (handle_ == kCMInvalidHandle) return CMSocketError;
    const auto* p = static_cast<const uint8_t*>(bytes);
    size_t sent = 0;
    while (sent < n) {
        const ssize_t k = send(Fd(handle_), p + sent, n - sent, MSG_NOSIGNAL);
        if (k > 0) {
            sent += static_cast<size_t>(k);
            continue;
        }
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int w = CMWaitWritable(handle_, timeoutMs);
            if (w != CMWaitReady) return WaitResultToSocket(w);
            continue;
        }
        return Fail();
    }
    return static_cast<long>(n);
}

// Returns as soon as some bytes are there, up to n, so callers needing a full record must loop.
long CMSocket::Recv(void* buffer, size_t n, int timeoutMs) {
    if (handle_ == kCMInvalidHandle) return CMSocketError;
    bool waitedOnError = false;
    for (;;) {
        const ssize_t k = recv(Fd(handle_), buffer, n, 0);
        if (k > 0) return static_cast<long>(k);
        if (k == 0) return CMSocketClosed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail();
        if (timeoutMs == 0) return CMSocketTimeout;
        // Second EAGAIN after a failed wait: giving up here keeps the loop from spinning.
        if (waitedOnError) return CMSocketError;
        const int w = CMWaitReadable(handle_, timeoutMs);
        // On an error, let recv report it itself once more.
        waitedOnError = w == CMWaitError;
        if (w != CMWaitReady && w != CMWaitError) return WaitResultToSocket(w);
    }
}

int CMSocket::SetNoDelay(bool on) {
    const int v = on ? 1 : 0;
    return setsockopt(Fd(handle_), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) == 0 ? 1 : 0;
}

// Ends both directions but keeps the descriptor open, so a wait on it wakes and its number is not
// reused before Close.
void CMSocket::Shutdown() {
    if (handle_ != kCMInvalidHandle) shutdown(Fd(handle_), SHUT_RDWR);
}

void CMSocket::Close() {
    if (handle_ != kCMInvalidHandle) {
        close(Fd(handle_));
        // Makes a second Close do nothing: the number may by then belong to another open file.
        handle_ = kCMInvalidHandle;
    }
}
