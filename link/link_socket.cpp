#include "link/link_socket.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "support/cm_wait.h"
#include "support/precise_delay.h"

namespace {
// A request is a few bytes on an idle loopback connection: it goes at once.
constexpr int kSocketSendTimeoutMs = 100;

uint32_t Ms(std::chrono::milliseconds d) { return static_cast<uint32_t>(d.count()); }
}  // namespace

CDeviceLinkSocket::CDeviceLinkSocket() = default;

CDeviceLinkSocket::~CDeviceLinkSocket() { StopSocket(); }

int CDeviceLinkSocket::OnLinkState(int, uint32_t) { return 0; }

void CDeviceLinkSocket::ConfigureSocket(const LinkSettings& settings) {
    const AdapterSelector& selector = settings.adapter;
    enabled_ = settings.socketEnabled && selector.AllowsLinkService();
    port_ = selector.kind == AdapterSelectorKind::LinkService ? selector.tcpPort : settings.linkServicePort;
}

AdapterPlace CDeviceLinkSocket::SocketAdapter() const { return {"", "", "tcp:" + std::to_string(port_)}; }

void CDeviceLinkSocket::StartSocket() {
    if (!enabled_) return;
    thread_.Start([this] { SocketThread(); });
}

void CDeviceLinkSocket::StopSocket() {
    running = 0;
    if (thread_.Started()) {
        // Let a thread between two waits see the flag, then wake whatever
        // wait it is in.
        PreciseDelay(Ms(kSocketShutdownGrace));
        thread_.Stop();
    }
    CloseSocket();
    connected = 0;
    linkLock_.Close();
}

void CDeviceLinkSocket::CloseSocket() {
    std::lock_guard hold(socketLock_);
    socket_.Close();
}

void CDeviceLinkSocket::SocketThread() {
    while (running && !CMStopRequested()) {
        ++connectAttempts;
        CMSocket attempt;
        if (attempt.Connect(kLinkServiceAddress, port_, kSocketConnectTimeoutMs) != 1) {
            attempt.Close();
            PreciseDelay(Ms(kSocketRetryInterval));
            continue;
        }
        attempt.SetNoDelay(true);
        // In place before the offer, so that a transaction started the
        // moment the link is current already finds the connection.
        {
            std::lock_guard hold(socketLock_);
            socket_ = std::move(attempt);
        }
        if (!OnLinkState(1, LinkSocket)) {
            CloseSocket();
            PreciseDelay(Ms(kSocketRetryInterval));
            continue;
        }
        connected = 1;
        // Only this thread replaces socket_, so its handle is stable here.
        // The replies are read by the transactions themselves: this thread
        // watches for the end of the connection only, and replies do not
        // wake it.
        const int w = CMWaitPeerClosed(socket_.Handle());
        connected = 0;
        // A stop at shutdown is not a lost link: nobody is told.
        if (w == CMWaitStopped || CMStopRequested()) break;
        OnLinkState(0, LinkSocket);
        CloseSocket();
        // A lost connection is tried again at once: the service may be back.
    }
    CloseSocket();
}

bool CDeviceLinkSocket::SendSocketFrame(uint8_t address, uint8_t reg, bool write, uint32_t len,
                                        const uint8_t* data) {
    uint8_t frame[kSocketMaxRequest];
    const size_t n = BuildSocketRequest(address, reg, write, len, data, frame);
    if (n == 0) return false;
    std::lock_guard hold(socketLock_);
    return socket_.Send(frame, n, kSocketSendTimeoutMs) > 0;
}

// Under linkLock_. The bytes that arrived since the last transaction are
// late replies (to requests given up on): read and forgotten, so that a
// stale reply never answers this request. Bounded, in case a peer streams
// without end.
void CDeviceLinkSocket::DropStaleReplies() {
    std::lock_guard hold(socketLock_);
    uint8_t chunk[kSocketReceiveSize];
    for (int i = 0; i < kStaleDrainReads && socket_.RecvNow(chunk, sizeof chunk) > 0; ++i) {
    }
}

// Under linkLock_: one receive call, the reply. A reply on the loopback is
// due within tens of microseconds, far less than a sleep and a wake-up
// cost, so the receive is first tried without sleeping for a short while;
// only a later reply is waited for in the kernel, up to the reply time-out.
long CDeviceLinkSocket::ReceiveReply(uint8_t* into, size_t size) {
    using Clock = std::chrono::steady_clock;
    std::lock_guard hold(socketLock_);
    const auto start = Clock::now();
    for (;;) {
        const long n = socket_.RecvNow(into, size);
        if (n != CMSocketTimeout) return n;
        if (Clock::now() - start >= kSocketReplySpin) break;
    }
    const auto left = kSocketReplyTimeout - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return socket_.Recv(into, size, static_cast<int>(std::max<int64_t>(left.count(), 1)));
}

bool CDeviceLinkSocket::Exchange(uint8_t address, uint8_t reg, bool write, uint32_t len, const uint8_t* data,
                                 uint8_t* buffer) {
    if (len < 1 || len > kSocketMaxData || (write ? !data : !buffer)) return false;
    if (!linkLock_.LockOrStop()) return false;
    DropStaleReplies();
    bool ok = false;
    // The connection itself decides, not the connected flag: the flag is
    // set once the listeners have heard of the link, and a transaction the
    // multiplexer lets through while they are being told (a window that
    // shows the lamp first) would otherwise fail, and the device be found
    // a discovery pause later. A closed connection fails the send or the
    // receive.
    if (SendSocketFrame(address, reg, write, len, data)) {
        uint8_t rx[kSocketReceiveSize];
        const long n = ReceiveReply(rx, sizeof rx);
        const size_t got = n > 0 ? static_cast<size_t>(n) : 0;
        // A reply shorter than asked fails rather than handing back zeros.
        ok = got > 0 && (write ? IsSocketWriteReply(rx, got) : IsSocketReadReply(rx, got, len));
        if (ok && !write) std::memcpy(buffer, rx + kSocketMarkerLength, len);
    }
    linkLock_.Unlock();
    if (ok) {
        failuresInRow = 0;
    } else {
        ++transactionsFailed;
        ++failuresInRow;
    }
    return ok;
}

bool CDeviceLinkSocket::SocketRead(uint8_t address, uint8_t reg, uint8_t* buffer, uint32_t len) {
    return Exchange(address, reg, false, len, nullptr, buffer);
}

bool CDeviceLinkSocket::SocketWrite(uint8_t address, uint8_t reg, const uint8_t* data, uint32_t len) {
    return Exchange(address, reg, true, len, data, nullptr);
}
