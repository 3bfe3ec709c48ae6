#include "link/link_hid.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "link/hid_transaction.h"
#include "support/log.h"
#include "support/precise_delay.h"

namespace {

uint32_t Ms(std::chrono::milliseconds d) { return static_cast<uint32_t>(d.count()); }

bool IsAdapter(const HidAttributes& a) {
    return a.vendorId == kHidAdapterVendorId && a.productId == kHidAdapterProductId;
}

// Releases a CMMutex taken with LockOrStop when the scope ends.
class CHeldLock {
public:
    explicit CHeldLock(CMMutex& m) : m_(m) {}
    ~CHeldLock() { m_.Unlock(); }
    CHeldLock(const CHeldLock&) = delete;
    CHeldLock& operator=(const CHeldLock&) = delete;

private:
    CMMutex& m_;
};

}  // namespace

void CDeviceHID::Close() {
    handle.reset();
    open = 0;
    inputReportLength = 0;
    outputReportLength = 0;
}

CDeviceLinkHID::CDeviceLinkHID() = default;

CDeviceLinkHID::~CDeviceLinkHID() {
    StopHid();
    linkLock.Close();
}

int CDeviceLinkHID::OnLinkState(int, uint32_t) { return 0; }

void CDeviceLinkHID::ConfigureHid(const LinkSettings& settings) {
    ParseAdapterSelector(settings.adapter, &selector_);
    enabled_ = settings.hidEnabled && selector_.AllowsHid();
    sysfsRoot_ = settings.sysfsRoot;
    access_.SetPatience(settings.accessPatience);
}

void CDeviceLinkHID::SetHidBackend(std::shared_ptr<CHidBackend> backend) { backend_ = std::move(backend); }

void CDeviceLinkHID::MonitorEntry(void* context) { static_cast<CDeviceLinkHID*>(context)->MonitorThread(); }

void CDeviceLinkHID::StartHid() {
    if (!enabled_ || monitorThread.Started()) return;
    if (!backend_) backend_ = CreateSystemHidBackend(sysfsRoot_, "/dev");
    running = 1;
    requestsUnsupported_ = false;
    access_.Observe(LinkAccessProblem::None);
    state_ = HidMonitorState::Searching;
    monitorThread.Start(&CDeviceLinkHID::MonitorEntry, this);
}

void CDeviceLinkHID::StopHid() {
    running = 0;
    // The stop request wakes the monitor in whichever wait it is; only
    // once it has ended is the device closed, so no probe runs on a handle
    // that goes away under it.
    monitorThread.Stop();
    // Transactions are bounded (a poll budget, the caller's settle delay),
    // so waiting for one to finish is short.
    linkLock.Lock();
    connected = 0;
    CloseOpenDevice();
    linkLock.Unlock();
    state_ = HidMonitorState::Stopped;
}

int CDeviceLinkHID::GetHidDevicePath(unsigned index, std::string& path) {
    if (!backend_ || index >= kHidMaxInterfaces) return 0;
    const std::vector<HidInterface> found = backend_->Enumerate();
    if (index >= found.size()) return 0;
    path = found[index].path;
    return 1;
}

AdapterPlace CDeviceLinkHID::HidAdapter() const {
    std::lock_guard hold(placeLock_);
    return place_;
}

bool CDeviceLinkHID::SelectInterfaces(std::vector<HidInterface>& found) {
    if (!selector_.Active()) return true;
    std::erase_if(found, [this](const HidInterface& itf) {
        return !selector_.Matches({itf.usbPort, itf.usbSerial, itf.path});
    });
    // Known adapters it names (an interface whose ids are only known once
    // open has no port or serial number to be named by, only its path).
    std::string named;
    int count = 0;
    for (const HidInterface& itf : found) {
        if (!itf.attributesKnown || !IsAdapter(itf.attributes)) continue;
        named += (count++ ? ", " : "") + itf.path;
    }
    if (count <= 1) return true;
    access_.Observe(LinkAccessProblem::SeveralMatch, named);
    return false;
}

// One snapshot of the enumeration serves the whole walk, so a device that
// comes or goes meanwhile cannot shift the indices under it.
template <typename Visit>
int CDeviceLinkHID::WalkAdapters(Visit visit) {
    if (!backend_) return 0;
    std::vector<HidInterface> found = backend_->Enumerate();
    if (found.size() > kHidMaxInterfaces) found.resize(kHidMaxInterfaces);
    if (!SelectInterfaces(found)) return 0;
    int matches = 0;
    // What kept a known adapter closed; a lack of permission is told before
    // a program holding one, since only the user can mend it.
    LinkAccessReport refused;
    for (const HidInterface& itf : found) {
        if (itf.attributesKnown && !IsAdapter(itf.attributes)) continue;
        HidOpenError error;
        std::unique_ptr<CHidHandle> handle = backend_->Open(itf, error);
        if (!handle) {
            // Known to be the adapter, but not ours to open.
            if (itf.attributesKnown && error.status == HidOpenStatus::PermissionDenied) {
                if (refused.problem != LinkAccessProblem::NoPermission) refused = {LinkAccessProblem::NoPermission, itf.path};
            } else if (itf.attributesKnown && error.status == HidOpenStatus::InUse) {
                if (refused.problem == LinkAccessProblem::None) refused = {LinkAccessProblem::HeldByOther, itf.path};
            }
            continue;
        }
        HidAttributes attributes;
        std::string why;
        if (!handle->GetAttributes(attributes, &why)) {
            NoteOsError(itf.path, why);
            continue;
        }
        if (!IsAdapter(attributes)) continue;
        if (visit(matches, handle, itf)) {
            access_.Observe(LinkAccessProblem::None);
            return matches + 1;
        }
        ++matches;
    }
    if (matches == 0) {
        access_.Observe(refused.problem, refused.device);
    } else {
        access_.Observe(LinkAccessProblem::None);
    }
    return matches;
}

int CDeviceLinkHID::CountAdapters() {
    return WalkAdapters([](int, std::unique_ptr<CHidHandle>&, const HidInterface&) { return false; });
}

int CDeviceLinkHID::OpenAdapter(int n) {
    if (device.open) return kHidOpenAlreadyOpen;
    bool kept = false;
    WalkAdapters([&](int index, std::unique_ptr<CHidHandle>& handle, const HidInterface& itf) {
        if (index != n) return false;
        HidReportLengths lengths;
        std::string why;
        const bool known = handle->GetReportLengths(lengths, &why);
        if (!known) NoteOsError(itf.path, why);
        // Transactions check `device` under the lock: fill it the same way.
        if (!linkLock.LockOrStop()) return true;
        CHeldLock hold(linkLock);
        device.Close();
        device.handle = std::move(handle);
        device.open = 1;
        devicePath_ = itf.path;
        {
            std::lock_guard place(placeLock_);
            place_ = {itf.usbPort, itf.usbSerial, itf.path};
        }
        // Unreadable capabilities leave the lengths 0, and every
        // transaction then fails without exchanging a report.
        if (known && lengths.input != 0) device.inputReportLength = lengths.input;
        if (known && lengths.output != 0) device.outputReportLength = lengths.output;
        kept = true;
        return true;
    });
    return kept ? kHidOpenOk : kHidOpenNoSuchAdapter;
}

void CDeviceLinkHID::CloseOpenDevice() {
    device.Close();
    std::lock_guard hold(placeLock_);
    place_ = {};
}

int CDeviceLinkHID::SendReport(const HidRequestBlock& block) {
    if (!device.open || !device.handle) return LinkNoReply;
    const std::vector<uint8_t> report = HidBuildOutputReport(block, device.outputReportLength);
    if (report.empty()) return LinkNoReply;
    const HidTransfer sent = device.handle->SetOutputReport(report.data(), report.size());
    NoteTransfer(sent);
    return sent.Ok() ? 0 : LinkError;
}

void CDeviceLinkHID::NoteTransfer(const HidTransfer& transfer) {
    if (transfer.status == HidRequestStatus::Unsupported) requestsUnsupported_ = true;
    if (!transfer.Ok()) {
        NoteOsError(devicePath_, transfer.error);
    } else if (osErrorsNoted_.load(std::memory_order_relaxed)) {
        std::lock_guard hold(osErrorLock_);
        osErrors_.clear();
        osErrorsNoted_ = false;
    }
}

// Only what the OS said is logged: a handle without an OS behind it (the
// emulated adapter) gives no reason, and its failures are the tests' own.
void CDeviceLinkHID::NoteOsError(const std::string& device, const std::string& error) {
    if (error.empty()) return;
    std::lock_guard hold(osErrorLock_);
    // A bound for a host whose node numbers keep changing.
    if (osErrors_.size() >= kHidMaxInterfaces) osErrors_.clear();
    std::string& last = osErrors_[device];
    if (last == error) return;
    last = error;
    osErrorsNoted_ = true;
    Log(LogLevel::Info, "link", "HID device %s: %s", device.c_str(), error.c_str());
}

int CDeviceLinkHID::GetReport(uint8_t* out, uint8_t reportId, uint32_t count, size_t* delivered) {
    std::memset(out, 0, count);
    if (delivered) *delivered = 0;
    if (!device.open || !device.handle) return LinkNoReply;
    if (device.inputReportLength < 1) return LinkNoReply;
    std::vector<uint8_t> report(static_cast<size_t>(device.inputReportLength), 0);
    report[0] = reportId;
    const HidTransfer got = device.handle->GetInputReport(report.data(), report.size());
    NoteTransfer(got);
    if (!got.Ok()) return LinkError;
    // The report as hidraw and the Windows class driver hand back a
    // numbered report: byte 0 is its id, the adapter's own bytes (status
    // first, for report 3) follow from byte 1. A report with another id is
    // not the answer to this request.
    if (got.length < 1 || report[0] != reportId) return LinkError;
    const size_t body = std::min(got.length, report.size()) - 1;
    std::memcpy(out, report.data() + 1, std::min<size_t>(count, body));
    if (delivered) *delivered = body;
    return 0;
}

void CDeviceLinkHID::CloseDevice() {
    // A transaction that started before the disconnect may still hold the
    // device; close it only between transactions. At a stop the lock is
    // not waited for: StopHid closes the device after the monitor ended.
    if (!linkLock.LockOrStop()) return;
    CHeldLock hold(linkLock);
    CloseOpenDevice();
}

bool CDeviceLinkHID::ProbeLoop() {
    while (running && !CMStopRequested()) {
        if (!linkLock.LockOrStop()) return true;
        uint8_t probe[kHidProbeBytes];
        size_t got = 0;
        // A probe report without both bytes is no answer: the adapter gone
        // or not what it says it is.
        if (GetReport(probe, kHidReportProbe, kHidProbeBytes, &got) != 0 || got < kHidProbeBytes) {
            linkLock.Unlock();
            return true;  // the adapter is gone
        }
        // A value out of range neither connects nor disconnects: the
        // adapter answers but is not (yet) one this link can drive.
        if (HidProbeInRange(HidProbeValue(probe)) && !connected) {
            // Connected before the offer, so that a transaction started the
            // moment the link is current finds it so (it waits for
            // linkLock, held here, and then checks `connected`).
            connected = 1;
            if (OnLinkState(1, LinkHid)) {
                state_ = HidMonitorState::Connected;
            } else {
                connected = 0;
                CloseOpenDevice();
                linkLock.Unlock();
                PreciseDelay(Ms(kHidRefusedPause));
                return false;
            }
        }
        linkLock.Unlock();
        PreciseDelay(Ms(kHidProbeInterval));
    }
    return true;
}

void CDeviceLinkHID::MonitorThread() {
    while (running && !CMStopRequested()) {
        state_ = HidMonitorState::Searching;
        const int count = CountAdapters();
        if (count == 0 || OpenAdapter(count - 1) != kHidOpenOk) {
            PreciseDelay(Ms(kHidSearchInterval));
            continue;
        }
        state_ = HidMonitorState::Opened;
        PreciseDelay(Ms(kHidOpenSettle));
        const bool refused = !ProbeLoop();
        // At a stop the owner is going away: it is not told, StopHid
        // clears the state.
        if (!running || CMStopRequested()) break;
        if (connected) {
            connected = 0;
            OnLinkState(0, LinkHid);
        }
        CloseDevice();
        if (requestsUnsupported_) {
            IdleUnsupported();
            break;
        }
        // An adapter that is present but fails every probe would otherwise
        // be reopened and probed again at once, in a tight loop.
        if (!refused) PreciseDelay(Ms(kHidSearchInterval));
    }
}

void CDeviceLinkHID::IdleUnsupported() {
    // Every probe would fail the same way: opening and closing the adapter
    // every 100 ms would only hide the cause. Say it once, and wait for the
    // end.
    access_.Observe(LinkAccessProblem::KernelTooOld, devicePath_);
    state_ = HidMonitorState::Unsupported;
    while (running && !CMStopRequested()) PreciseDelay(Ms(kHidUnsupportedIdle));
}

int CDeviceLinkHID::Transact(uint8_t address, uint8_t reg, bool write, uint8_t* buffer, uint32_t len,
                             uint32_t settleDelayMs) {
    if (!connected) return LinkIoError;
    if (len == 0 || len > kLinkMaxTransfer || buffer == nullptr) return LinkBadArgument;
    if (!linkLock.LockOrStop()) return LinkNoReply;
    CHeldLock hold(linkLock);
    // The adapter may have gone (and another been opened) while this
    // transaction waited for the lock.
    if (!connected || !device.open) return LinkIoError;
    if (!HidReportsCarry(device.inputReportLength, device.outputReportLength, write, len)) return LinkIoError;

    class CDeviceExchange final : public CHidExchange {
    public:
        CDeviceExchange(CDeviceLinkHID& link, bool write, uint32_t len) : link_(link), write_(write), len_(len) {}
        int SendRequest(const HidRequestBlock& block) override { return link_.SendReport(block); }
        // A status report too short for what this transaction takes from it
        // fails the transaction: the bytes it lacks would read as zeros.
        int FetchStatus(uint8_t report[kHidStatusReportUsed]) override {
            size_t got = 0;
            if (const int r = link_.GetReport(report, kHidReportStatus, kHidStatusReportUsed, &got)) return r;
            return got < HidStatusBytesNeeded(report[0], write_, len_) ? LinkError : 0;
        }
        void Settle(uint32_t milliseconds) override { PreciseDelay(milliseconds); }

    private:
        CDeviceLinkHID& link_;
        const bool write_;
        const uint32_t len_;
    } exchange(*this, write, len);

    const HidRequestBlock block = HidBuildRequest(address, reg, write, buffer, len);
    return HidRunTransaction(exchange, block, write, settleDelayMs, write ? nullptr : buffer, len);
}

int CDeviceLinkHID::HidRead(uint8_t address, uint8_t reg, uint8_t* buffer, uint32_t len) {
    return Transact(address, reg, false, buffer, len, 0);
}

int CDeviceLinkHID::HidWrite(uint8_t address, uint8_t reg, const uint8_t* data, uint32_t len,
                             uint32_t settleDelayMs) {
    // The buffer is only read on a write.
    return Transact(address, reg, true, const_cast<uint8_t*>(data), len, settleDelayMs);
}
