// Windows Sockets behind CMSocket.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "support/cm_socket.h"
#include "support/cm_thread.h"
#include "support/cm_wait.h"
#include "support/os/win_text_windows.h"

namespace {

SOCKET Sock(CMNativeHandle h) { return static_cast<SOCKET>(h); }

long WaitResultToSocket(int w) {
    switch (w) {
        case CMWaitTimeout: return CMSocketTimeout;
        case CMWaitStopped: return CMSocketStopped;
        default: return CMSocketError;
    }
}

// The application starts Windows Sockets at start-up (and reports when it
// cannot); programs that do not, such as the tests, get it on first use.
void EnsureStartup() {
    static const int started = CMSocketStartup();
    (void)started;
}

CMNativeHandle NewSocket() {
    EnsureStartup();
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return kCMInvalidHandle;
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    return static_cast<CMNativeHandle>(s);
}

struct Lookup {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int status = 0;
    uint32_t address = 0;
};

}  // namespace

int CMSocketStartup() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0 ? 1 : 0;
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

long CMSocket::Fail() {
    lastError_ = WSAGetLastError();
    return CMSocketError;
}

std::string CMSocket::LastErrorText() const {
    const std::string text = wintext::ErrorText(static_cast<DWORD>(lastError_));
    return !text.empty() ? text : "Windows Sockets error " + std::to_string(lastError_);
}

bool CMParseIPv4(const std::string& host, uint32_t* addressBE) {
    EnsureStartup();
    in_addr numeric{};
    if (inet_pton(AF_INET, host.c_str(), &numeric) != 1) return false;
    *addressBE = numeric.s_addr;
    return true;
}

int CMLookupIPv4(const std::string& host, uint32_t* addressBE) {
    EnsureStartup();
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

long CMSocket::Resolve(const std::string& host, int timeoutMs, uint32_t* addressBE) {
    if (CMParseIPv4(host, addressBE)) return 1;
    auto lookup = std::make_shared<Lookup>();
    try {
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::unique_lock lock(lookup->m);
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
    if (connect(Sock(handle_), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            const long r = Fail();
            Close();
            return r;
        }
        const int w = CMWaitWritable(handle_, timeoutMs);
        if (w != CMWaitReady && w != CMWaitError) {
            Close();
            return WaitResultToSocket(w);
        }
        int err = 0;
        int len = sizeof err;
        getsockopt(Sock(handle_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
        if (err != 0 || w == CMWaitError) {
            lastError_ = err ? err : WSAECONNREFUSED;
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
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address;
    if (bind(Sock(handle_), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(Sock(handle_), backlog) != 0) {
        const long r = Fail();
        Close();
        return r;
    }
    return 1;
}

long CMSocket::Accept(CMSocket* out, int timeoutMs) {
    for (;;) {
        const SOCKET s = accept(Sock(handle_), nullptr, nullptr);
        if (s != INVALID_SOCKET) {
            u_long nonBlocking = 1;
            ioctlsocket(s, FIONBIO, &nonBlocking);
            *out = CMSocket(static_cast<CMNativeHandle>(s));
            return 1;
        }
        if (WSAGetLastError() != WSAEWOULDBLOCK) return Fail();
        const int w = CMWaitReadable(handle_, timeoutMs);
        if (w != CMWaitReady) return WaitResultToSocket(w);
    }
}

uint16_t CMSocket::LocalPort() const {
    sockaddr_in sa{};
    int len = sizeof sa;
    if (getsockname(Sock(handle_), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

long CMSocket::Send(const void* bytes, size_t n, int timeoutMs) {
    if (handle_ == kCMInvalidHandle) return CMSocketError;
    const char* p = static_cast<const char*>(bytes);
    size_t sent = 0;
    while (sent < n) {
        const size_t chunk = n - sent > 0x40000000 ? 0x40000000 : n - sent;
        const int k = send(Sock(handle_), p + sent, static_cast<int>(chunk), 0);
        if (k > 0) {
            sent += static_cast<size_t>(k);
            continue;
        }
        if (k == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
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
    const int want = n > 0x40000000 ? 0x40000000 : static_cast<int>(n);
    for (;;) {
        const int k = recv(Sock(handle_), static_cast<char*>(buffer), want, 0);
        if (k > 0) return k;
        if (k == 0) return CMSocketClosed;
        if (WSAGetLastError() != WSAEWOULDBLOCK) return Fail();
        if (timeoutMs == 0) return CMSocketTimeout;
        if (waitedOnError) return CMSocketError;
        const int w = CMWaitReadable(handle_, timeoutMs);
        // On an error, let recv report it itself once more.
        waitedOnError = w == CMWaitError;
        if (w != CMWaitReady && w != CMWaitError) return WaitResultToSocket(w);
    }
}

int CMSocket::SetNoDelay(bool on) {
    const BOOL v = on ? TRUE : FALSE;
    return setsockopt(Sock(handle_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&v), sizeof v) == 0 ? 1 : 0;
}

void CMSocket::Shutdown() {
    if (handle_ != kCMInvalidHandle) shutdown(Sock(handle_), SD_BOTH);
}

void CMSocket::Close() {
    if (handle_ != kCMInvalidHandle) {
        closesocket(Sock(handle_));
        handle_ = kCMInvalidHandle;
    }
}
