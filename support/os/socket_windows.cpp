// Windows Sockets behind CMSocket (support/socket_backend.h).
#include <winsock2.h>
#include <ws2tcpip.h>

#include "support/cm_socket.h"
#include "support/os/win_text_windows.h"
#include "support/socket_backend.h"

namespace {

// Carries out the IPv4 TCP work of CMSocket with Winsock calls. Winsock has to be started before
// it is used, so creating a socket, parsing an address and looking up a name go through
// EnsureStartup first; the other functions work on a handle that exists already. Sockets are
// switched to nonblocking right after they are created or accepted, and a call that cannot finish
// at once shows this as WSAEWOULDBLOCK. Errors come from WSAGetLastError, not errno.
SOCKET Sock(CMNativeHandle h) { return static_cast<SOCKET>(h); }

// The application starts Windows Sockets at start-up (and reports when it
// cannot); programs that do not, such as the tests, get it on first use.
void EnsureStartup() {
    // A static local is initialised once, even when several threads arrive together. A failed
    // start is not tried again; the Winsock calls that follow then report the error.
    static const int started = CMSocketStartup();
    (void)started;
}

void SetNonBlocking(SOCKET s) {
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
}

sockaddr_in Address(uint32_t addressBE, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = addressBE;
    return sa;
}

// One call moves at most 1 GiB: the counts are ints.
int Chunk(size_t n) { return n > 0x40000000 ? 0x40000000 : static_cast<int>(n); }

}  // namespace

namespace socketos {

// The code belongs to the calling thread and a later Winsock call may replace it, so read it
// straight after the failure.
int LastError() { return WSAGetLastError(); }

CMNativeHandle NewSocket() {
    EnsureStartup();
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return kCMInvalidHandle;
    // socket() gives a blocking socket, so without this step a connect, send or receive could hold
    // up the thread.
    SetNonBlocking(s);
    return static_cast<CMNativeHandle>(s);
}

long StartConnect(CMNativeHandle h, uint32_t addressBE, uint16_t port) {
    const sockaddr_in sa = Address(addressBE, port);
    if (connect(Sock(h), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return 1;
    // Winsock reports a connect under way as WSAEWOULDBLOCK, not WSAEINPROGRESS; 0 tells the
    // caller to wait and then ask ConnectError.
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : kFailed;
}

int ConnectError(CMNativeHandle h, bool waitFailed) {
    int err = 0;
    int len = sizeof err;
    getsockopt(Sock(h), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
    // A wait that ended in an error (POLLERR, POLLHUP) is a failed
    // connection even when SO_ERROR says nothing.
    if (err == 0 && waitFailed) err = WSAECONNREFUSED;
    // 0 means connected. With SO_ERROR at 0, a failed wait gives WSAECONNREFUSED; a code that
    // SO_ERROR did supply is passed on unchanged.
    return err;
}

bool BindAndListen(CMNativeHandle h, uint32_t addressBE, uint16_t port, int backlog) {
    // No SO_REUSEADDR: on Windows it would let another program bind the
    // same port while it is in use.
    const sockaddr_in sa = Address(addressBE, port);
    return bind(Sock(h), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 && listen(Sock(h), backlog) == 0;
}

long AcceptOne(CMNativeHandle h, CMNativeHandle* out) {
    const SOCKET s = accept(Sock(h), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
        SetNonBlocking(s);
        *out = static_cast<CMNativeHandle>(s);
        return 1;
    }
    return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : kFailed;
}

long SendSome(CMNativeHandle h, const void* bytes, size_t n) {
    // Chunk keeps a large size_t from turning into a wrong or negative int: of 3 GiB, at most 1
    // GiB goes out in this call, and the caller sends the rest by the count returned.
    const int k = send(Sock(h), static_cast<const char*>(bytes), Chunk(n), 0);
    if (k > 0) return k;
    return k == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : kFailed;
}

long RecvSome(CMNativeHandle h, void* buffer, size_t n) {
    const int k = recv(Sock(h), static_cast<char*>(buffer), Chunk(n), 0);
    // For a nonzero n, 0 means that the peer has closed its sending side in an orderly way.
    if (k >= 0) return k;
    return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : kFailed;
}

}  // namespace socketos

int CMSocketStartup() {
    WSADATA data;
    // WSAStartup returns its error code directly. Winsock counts successful starts, so the
    // application and EnsureStartup may both call this.
    return WSAStartup(MAKEWORD(2, 2), &data) == 0 ? 1 : 0;
}

std::string CMSocket::LastErrorText() const {
    const std::string text = wintext::ErrorText(static_cast<DWORD>(lastError_));
    // A code without a system text still stays identifiable, for example "Windows Sockets error
    // 10061".
    return !text.empty() ? text : "Windows Sockets error " + std::to_string(lastError_);
}

bool CMParseIPv4(const std::string& host, uint32_t* addressBE) {
    EnsureStartup();
    in_addr numeric{};
    // inet_pton gives 0 for malformed text, so only 1 counts as success; otherwise *addressBE is
    // left untouched.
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
    // The address was copied out above, so the whole list can be freed here.
    if (found) freeaddrinfo(found);
    return ok;
}

uint16_t CMSocket::LocalPort() const {
    sockaddr_in sa{};
    int len = sizeof sa;
    // After a bind to port 0 this gives the port the system chose; 0 means that the query failed.
    if (getsockname(Sock(handle_), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

uint32_t CMSocket::PeerAddress() const {
    sockaddr_in sa{};
    int len = sizeof sa;
    // 0 stands for no IPv4 peer, as on a socket that is not connected.
    if (getpeername(Sock(handle_), reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET) return 0;
    return sa.sin_addr.s_addr;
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
        // A SOCKET has to be closed with closesocket, not CloseHandle.
        closesocket(Sock(handle_));
        // Forgetting the handle makes a second Close do nothing, so a value that Windows has since
        // reused is not closed by mistake.
        handle_ = kCMInvalidHandle;
    }
}
