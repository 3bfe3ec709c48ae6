// POSIX sockets behind CMSocket (support/socket_backend.h).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/cm_socket.h"
#include "support/socket_backend.h"

namespace {

// Carries out the IPv4 TCP work of CMSocket with POSIX calls. The functions in socketos take a
// bare handle and answer at once, because sockets are nonblocking from creation, accepted ones
// included; waiting is left to the caller. A transfer gives its byte count, kWouldBlock when it
// has to be tried again later, or kFailed. Addresses are kept in network byte order throughout,
// while ports arrive in host order and are converted here.
int Fd(CMNativeHandle h) { return static_cast<int>(h); }

sockaddr_in Address(uint32_t addressBE, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = addressBE;
    return sa;
}

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

}  // namespace

namespace socketos {

// errno keeps only the calling thread's latest failure, so read it before another system call can
// overwrite it.
int LastError() { return errno; }

CMNativeHandle NewSocket() {
    // Both flags are set as the descriptor is created, so a fork and exec in another thread cannot
    // inherit it in between.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    return fd < 0 ? kCMInvalidHandle : fd;
}

long StartConnect(CMNativeHandle h, uint32_t addressBE, uint16_t port) {
    const sockaddr_in sa = Address(addressBE, port);
    if (connect(Fd(h), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return 1;
    // EINPROGRESS is the normal answer of a nonblocking connect: 0 means the handshake is still
    // running, and ConnectError tells its outcome once the wait is over.
    return errno == EINPROGRESS ? 0 : kFailed;
}

int ConnectError(CMNativeHandle h, bool /*waitFailed*/) {
    // A failed wait leaves its reason in SO_ERROR.
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so the result has to be kept: a second call would not
    // repeat the error.
    getsockopt(Fd(h), SOL_SOCKET, SO_ERROR, &err, &len);
    return err;
}

bool BindAndListen(CMNativeHandle h, uint32_t addressBE, uint16_t port, int backlog) {
    // A port of a service just ended (its connections in TIME_WAIT) can be
    // bound again at once.
    const int one = 1;
    setsockopt(Fd(h), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in sa = Address(addressBE, port);
    return bind(Fd(h), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 && listen(Fd(h), backlog) == 0;
}

long AcceptOne(CMNativeHandle h, CMNativeHandle* out) {
    for (;;) {
        // On Linux an accepted socket does not inherit O_NONBLOCK from the listener, so both flags
        // are asked for again.
        const int fd = accept4(Fd(h), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            *out = fd;
            return 1;
        }
        if (errno == EINTR) continue;
        return WouldBlock() ? kWouldBlock : kFailed;
    }
}

long SendSome(CMNativeHandle h, const void* bytes, size_t n) {
    for (;;) {
        const ssize_t k = send(Fd(h), bytes, n, MSG_NOSIGNAL);
        // The count may be below n: if 300 of 1000 bytes fit the send buffer, 300 comes back and
        // the other 700 are still to be sent.
        if (k > 0) return static_cast<long>(k);
        if (k < 0 && errno == EINTR) continue;
        return k < 0 && WouldBlock() ? kWouldBlock : kFailed;
    }
}

long RecvSome(CMNativeHandle h, void* buffer, size_t n) {
    for (;;) {
        const ssize_t k = recv(Fd(h), buffer, n, 0);
        // For a nonzero n, 0 means that the peer has ended its stream, which is not the same as
        // having nothing to read yet.
        if (k >= 0) return static_cast<long>(k);
        if (errno == EINTR) continue;
        return WouldBlock() ? kWouldBlock : kFailed;
    }
}

}  // namespace socketos

int CMSocketStartup() {
    // This holds for the whole process: writing to a broken pipe also fails with EPIPE instead of
    // ending the program.
    signal(SIGPIPE, SIG_IGN);
    return 1;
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
    // Only the first address found is used; the AF_INET hint is what makes the cast to sockaddr_in
    // valid.
    if (ok) *addressBE = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    if (found) freeaddrinfo(found);
    return ok;
}

uint16_t CMSocket::LocalPort() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(Fd(handle_), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

uint32_t CMSocket::PeerAddress() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getpeername(Fd(handle_), reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET) return 0;
    return sa.sin_addr.s_addr;
}

int CMSocket::SetNoDelay(bool on) {
    const int v = on ? 1 : 0;
    return setsockopt(Fd(handle_), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) == 0 ? 1 : 0;
}

void CMSocket::Shutdown() {
    // The descriptor stays open, so its number cannot be reused while another thread still waits
    // on it; Close has to follow.
    if (handle_ != kCMInvalidHandle) shutdown(Fd(handle_), SHUT_RDWR);
}

void CMSocket::Close() {
    if (handle_ != kCMInvalidHandle) {
        close(Fd(handle_));
        handle_ = kCMInvalidHandle;
    }
}
