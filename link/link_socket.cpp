#include "link/link_socket.h"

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
    AdapterSelector selector;
    ParseAdapterSelector(settings.adapter, &selector);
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
    replySignal_.Close();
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
        ReceiveLoop();
        connected = 0;
        // A stop at shutdown is not a lost link: nobody is told.
        if (CMStopRequested()) break;
        OnLinkState(0, LinkSocket);
        CloseSocket();
        // A lost connection is tried again at once: the service may be back.
    }
    CloseSocket();
}

void CDeviceLinkSocket::ReceiveLoop() {
    uint8_t chunk[kSocketReceiveSize];
    for (;;) {
        // Only this thread replaces socket_, so its handle is stable here;
        // the wait itself runs without the lock so that sends can go on.
        const int w = CMWaitReadable(socket_.Handle(), -1);
        if (w == CMWaitStopped) return;
        long n;
        {
            std::lock_guard hold(socketLock_);
            n = socket_.RecvNow(chunk, sizeof chunk);
        }
        if (n == CMSocketTimeout) continue;
        if (n <= 0) return;
        {
            std::lock_guard hold(rxLock_);
            std::memcpy(rx_, chunk, static_cast<size_t>(n));
            rxLength_ = static_cast<size_t>(n);
        }
        replySignal_.Release();
    }
}

bool CDeviceLinkSocket::SendSocketFrame(uint8_t address, uint8_t reg, bool write, uint32_t len,
                                        const uint8_t* data) {
    uint8_t frame[kSocketMaxRequest];
    const size_t n = BuildSocketRequest(address, reg, write, len, data, frame);
    if (n == 0) return false;
    std::lock_guard hold(socketLock_);
    return socket_.Send(frame, n, kSocketSendTimeoutMs) > 0;
}

bool CDeviceLinkSocket::Exchange(uint8_t address, uint8_t reg, bool write, uint32_t len, const uint8_t* data,
                                 uint8_t* buffer) {
    if (len < 1 || len > kSocketMaxData || (write ? !data : !buffer)) return false;
    if (!linkLock_.LockOrStop()) return false;
    // Take away every release left by late replies, without waiting, and
    // forget their bytes: a stale reply must not answer this request.
    // Bounded by the count, since a closed semaphore (the link stopping)
    // gives every wait at once.
    for (long pending = replySignal_.Count(); pending > 0; --pending) replySignal_.TryWait();
    {
        std::lock_guard hold(rxLock_);
        std::memset(rx_, 0, sizeof rx_);
        rxLength_ = 0;
    }
    bool ok = false;
    if (SendSocketFrame(address, reg, write, len, data) && replySignal_.WaitFor(kSocketReplyTimeout) && connected) {
        std::lock_guard hold(rxLock_);
        // A reply shorter than asked fails rather than handing back zeros.
        ok = write ? IsSocketWriteReply(rx_, rxLength_) : IsSocketReadReply(rx_, rxLength_, len);
        if (ok && !write) std::memcpy(buffer, rx_ + kSocketMarkerLength, len);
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
