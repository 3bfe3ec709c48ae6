#include "link/link_uart.h"

#include <cstring>

#include "support/cm_retry.h"
#include "support/cm_wait.h"
#include "support/log.h"
#include "support/precise_delay.h"

namespace {

// Pause before searching again when no port opened, the port could not be
// configured, the multiplexer refused the link, or the receiver ended.
constexpr uint32_t kRescanPauseMs = 200;
// Longest idle wait of the receiver. Bytes are taken the moment they come,
// and a hang-up and the stop request end the wait at once too, so the bound
// only has the loop look at its run flag now and then: a short one woke
// every serial link 100 times a second for nothing (a line of 16 adapters
// waiting for its next units spent most of its CPU there).
constexpr int kReceiveWaitMs = 1000;
// Bytes read from the port at a time.
constexpr size_t kReadChunk = 512;
// A reply later than this costs the attempt.
constexpr auto kReplyTimeout = std::chrono::milliseconds(100);
// Each transaction is sent at most twice, back to back (a lost frame
// costs one reply time).
constexpr uint32_t kAttempts = 2;

}  // namespace

CDeviceLinkUart::CDeviceLinkUart() : opener_(&UartOpenPort) {}

CDeviceLinkUart::~CDeviceLinkUart() {
    StopUart();
    linkLock.Close();
    replySignal.Close();
}

int CDeviceLinkUart::OnLinkState(int, uint32_t) { return 0; }

void CDeviceLinkUart::ConfigureUart(const LinkSettings& settings) {
    settings_ = settings;
    ParseAdapterSelector(settings.adapter, &selector_);
    access_.SetPatience(settings.accessPatience);
}

void CDeviceLinkUart::SetUartPortOpener(UartPortOpener opener) { opener_ = std::move(opener); }

void CDeviceLinkUart::SerialEntry(void* context) { static_cast<CDeviceLinkUart*>(context)->SerialThread(); }

void CDeviceLinkUart::StartUart() {
    if (!settings_.uartEnabled || !selector_.AllowsSerial()) return;
    running = 1;
    thread_.Start(&CDeviceLinkUart::SerialEntry, this);
}

void CDeviceLinkUart::StopUart() {
    // The thread's every wait (port, pause, reply) watches its stop request,
    // so no grace period is needed before stopping it.
    running = 0;
    thread_.Stop();
}

bool CDeviceLinkUart::Keepgoing() const { return running.load() != 0 && !CMStopRequested(); }

// `refused` keeps the weightiest reason a port stayed closed in this round:
// a lack of permission before a program holding a port, since only the
// user can mend it.
std::unique_ptr<CUartPort> CDeviceLinkUart::TryOpen(const std::string& path, LinkAccessReport* refused) {
    UartOpenStatus status = UartOpenStatus::Failed;
    std::string error;
    std::unique_ptr<CUartPort> port = opener_ ? opener_(path, &status, &error) : nullptr;
    if (port) return port;
    if (status == UartOpenStatus::PermissionDenied) {
        if (refused->problem != LinkAccessProblem::NoPermission) *refused = {LinkAccessProblem::NoPermission, path};
    } else if (status == UartOpenStatus::Busy && refused->problem == LinkAccessProblem::None) {
        *refused = {LinkAccessProblem::HeldByOther, path};
    }
    return nullptr;
}

AdapterPlace CDeviceLinkUart::UartAdapter() const {
    std::lock_guard hold(placeLock_);
    return place_;
}

std::unique_ptr<CUartPort> CDeviceLinkUart::OpenFoundPort() {
    std::vector<UartPortInfo> ports = UartFindPorts(settings_.sysfsRoot);
    std::erase_if(ports, [this](const UartPortInfo& p) { return !selector_.Matches({p.usbPort, p.usbSerial, p.path}); });
    // A selector naming several ports (two with one serial number) picks
    // none: either would be a guess at which controller gets written.
    if (selector_.Active() && ports.size() > 1) {
        std::string named;
        for (const UartPortInfo& p : ports) named += (named.empty() ? "" : ", ") + DisplayNode(p.path);
        access_.Observe(LinkAccessProblem::SeveralMatch, named);
        return nullptr;
    }
    // A port's trace line is written when it appears, not again on every
    // rescan while it stays unopened (in use, refused, no permission).
    std::set<std::string> present;
    for (const UartPortInfo& info : ports) present.insert(info.friendlyName);
    std::erase_if(traced_, [&](const std::string& name) { return !present.count(name); });

    LinkAccessReport refused;
    for (const UartPortInfo& info : ports) {
        // The port found, with its friendly name: a line of the tool's log,
        // never of standard output, which belongs to the front end (a
        // script reads tarvel-cli's JSON there).
        if (traced_.insert(info.friendlyName).second)
            Log(LogLevel::Info, "link", "[%03d] : FriendName = %s", info.index, info.friendlyName.c_str());
        if (std::unique_ptr<CUartPort> port = TryOpen(info.path, &refused)) {
            access_.Observe(LinkAccessProblem::None);
            opening_ = {info.usbPort, info.usbSerial, info.path};
            return port;
        }
    }
    access_.Observe(refused.problem, refused.device);
    return nullptr;
}

std::unique_ptr<CUartPort> CDeviceLinkUart::OpenNamedPort(const std::string& node) {
    LinkAccessReport refused;
    std::unique_ptr<CUartPort> port = TryOpen(node, &refused);
    access_.Observe(refused.problem, refused.device);
    if (!port) return nullptr;
    opening_ = {"", "", node};
    // A port the search finds too is told by its USB place as well.
    for (const UartPortInfo& info : UartFindPorts(settings_.sysfsRoot)) {
        if (!SameNode(info.path, node)) continue;
        opening_.port = info.usbPort;
        opening_.serial = info.usbSerial;
        break;
    }
    return port;
}

std::unique_ptr<CUartPort> CDeviceLinkUart::OpenPort() {
    opening_ = {};
    // A node the selector names, or a configured port path, skips the
    // search (a pty, an unusual set-up). The selector wins: it is the more
    // precise choice.
    if (selector_.kind == AdapterSelectorKind::SerialNode) return OpenNamedPort(selector_.node);
    if (!selector_.Active() && !settings_.serialPort.empty()) return OpenNamedPort(settings_.serialPort);
    return OpenFoundPort();
}

void CDeviceLinkUart::SerialThread() {
    while (Keepgoing()) {
        std::unique_ptr<CUartPort> port = OpenPort();
        std::string error;
        if (!port || !port->Configure(&error)) {
            // Tried again every 200 ms: the log hears of each new reason once.
            if (port && error != lastConfigureError_) {
                Log(LogLevel::Info, "link", "serial port not usable: %s", error.c_str());
                lastConfigureError_ = error;
            }
            port.reset();
            PreciseDelay(kRescanPauseMs);
            continue;
        }
        // The port is in place before the offer, so the first transaction
        // after an accepted offer already finds it.
        {
            CMLockGuard hold(ioLock_);
            portHandle = port.get();
            deframer.Reset();
        }
        // Known before the offer, like the port: a listener told of the
        // link may ask where it is.
        SetPlace(opening_);
        const bool accepted = OnLinkState(1, LinkUart) == 1;
        ReceiverEnd end = ReceiverEnd::Stopped;
        if (accepted) {
            portOpen_ = true;
            end = RunReceiver(*port);
            portOpen_ = false;
        }
        SetPlace({});
        {
            CMLockGuard hold(ioLock_);
            portHandle = nullptr;
        }
        port.reset();
        if (!accepted) {
            PreciseDelay(kRescanPauseMs);
            continue;
        }
        // At shutdown nobody is told: the multiplexer is being taken apart.
        if (end == ReceiverEnd::Stopped && !Keepgoing()) break;
        OnLinkState(0, LinkUart);
        traced_.clear();
        PreciseDelay(kRescanPauseMs);
    }
}

void CDeviceLinkUart::SetPlace(const AdapterPlace& place) {
    std::lock_guard hold(placeLock_);
    place_ = place;
}

CDeviceLinkUart::ReceiverEnd CDeviceLinkUart::RunReceiver(CUartPort& port) {
    uint8_t chunk[kReadChunk];
    while (Keepgoing()) {
        const int ready = port.WaitReadable(kReceiveWaitMs);
        if (ready == CMWaitStopped) return ReceiverEnd::Stopped;
        if (ready == CMWaitError) return ReceiverEnd::Broken;
        if (ready != CMWaitReady) continue;
        int n;
        {
            CMLockGuard hold(ioLock_);
            n = port.Read(chunk, sizeof chunk);
            if (n > 0) Receive(chunk, n);
        }
        if (n < 0) return ReceiverEnd::Broken;
    }
    return ReceiverEnd::Stopped;
}

void CDeviceLinkUart::Receive(const uint8_t* bytes, int n) {
    for (int i = 0; i < n; ++i) {
        if (!deframer.Feed(bytes[i])) continue;
        if (deframer.Frame()[uart::kRepMarker] != uart::kReplyMarker) continue;
        // Copy the reply out: the next frame overwrites the collection.
        replyLength_ = deframer.FrameLength();
        std::memcpy(reply_, deframer.Frame(), replyLength_);
        replySignal.Release(1);
    }
}

int CDeviceLinkUart::SendSerialFrame(const uint8_t* frame, uint32_t length) {
    if (frame == nullptr || length == 0) return 0;
    const std::vector<uint8_t> wire = uart::StuffFrame(frame, length);
    CMLockGuard hold(ioLock_);
    if (portHandle == nullptr) return 0;
    deframer.Reset();
    // Take away replies that came before this request: a stale one must not
    // satisfy it. Bounded by the count, so a closed semaphore cannot loop.
    for (long pending = replySignal.Count(); pending > 0; --pending) replySignal.TryWait();
    replyLength_ = 0;
    const bool purged = portHandle->Purge();
    const bool written = portHandle->Write(wire.data(), wire.size());
    const bool flushed = written && portHandle->Flush();
    return purged && written && flushed ? 1 : 0;
}

bool CDeviceLinkUart::Transact(const uint8_t* request, uint32_t length, uint8_t sequence, uint32_t len,
                               uint8_t* data) {
    // The send result is not looked at: a request that did not go out shows
    // as a missing reply.
    SendSerialFrame(request, length);
    if (replySignal.WaitFor(kReplyTimeout) != 1) return false;
    CMLockGuard hold(ioLock_);
    if (data != nullptr) return uart::ReadReplyOk(reply_, replyLength_, sequence, len, data);
    return uart::WriteReplyOk(reply_, replyLength_, sequence);
}

bool CDeviceLinkUart::SerialRead(uint8_t address, uint8_t reg, uint8_t* buffer, uint32_t len) {
    if (buffer == nullptr || len == 0 || len > uart::kMaxTransfer) return false;
    if (linkLock.LockOrStop() != 1) return false;
    uint8_t request[uart::kMaxRequestLength];
    uint8_t data[uart::kMaxTransfer];
    const auto read = [&] {
        // Any sequence byte will do for a read; a fresh one per attempt keeps
        // a late reply to the previous attempt from being taken for this one.
        const uint8_t sequence = ++txSequence;
        const size_t n = uart::BuildReadRequest(sequence, address, reg, len, request);
        return Transact(request, static_cast<uint32_t>(n), sequence, len, data);
    };
    const bool ok = Retry(kAttempts, kBackToBack, read).ok;
    if (ok) std::memcpy(buffer, data, len);
    linkLock.Unlock();
    return ok;
}

bool CDeviceLinkUart::SerialWrite(uint8_t address, uint8_t reg, const uint8_t* data, uint32_t len) {
    if (data == nullptr || len == 0 || len > uart::kMaxTransfer) return false;
    if (linkLock.LockOrStop() != 1) return false;
    uint8_t request[uart::kMaxRequestLength];
    const auto write = [&] {
        const uint8_t sequence = ++txSequence;
        const size_t n = uart::BuildWriteRequest(sequence, address, reg, data, len, request);
        return Transact(request, static_cast<uint32_t>(n), sequence, len, nullptr);
    };
    const bool ok = Retry(kAttempts, kBackToBack, write).ok;
    linkLock.Unlock();
    return ok;
}
