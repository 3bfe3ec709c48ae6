#include "link/hid_emulated.h"

#include <algorithm>
#include <cstring>

namespace {

// Main item "Data, Variable, Absolute" for input and output items.
constexpr uint8_t kDataVarAbs = 0x02;

// Appends a report count in the shortest of two forms: one byte up to 255, else two bytes, low
// byte first. 300 (0x012C) becomes 0x96, 0x2C, 0x01. Bits above the sixteenth are dropped.
void AppendCount(std::vector<uint8_t>& d, int count) {
    if (count <= 0xFF) {
        d.insert(d.end(), {0x95, static_cast<uint8_t>(count)});
    } else {
        d.insert(d.end(), {0x96, static_cast<uint8_t>(count & 0xFF), static_cast<uint8_t>((count >> 8) & 0xFF)});
    }
}

// The emulated device's own handle; the device outlives it (shared).
class CEmulatedHandle final : public CHidHandle {
public:
    explicit CEmulatedHandle(std::shared_ptr<CHidEmulatedDevice> device) : device_(std::move(device)) {}
    // Gives back the open count that TryOpen took, so a handle may only be made after TryOpen
    // succeeded.
    ~CEmulatedHandle() override { device_->Closed(); }

    bool GetAttributes(HidAttributes& out, std::string*) override {
        if (!device_->Plugged()) return false;
        out = device_->Attributes();
        return true;
    }
    bool GetReportLengths(HidReportLengths& out, std::string*) override { return device_->GetReportLengths(out); }
    HidTransfer SetOutputReport(const uint8_t* report, size_t length) override {
        return device_->SetOutputReport(report, length);
    }
    HidTransfer GetInputReport(uint8_t* report, size_t length) override {
        return device_->GetInputReport(report, length);
    }

private:
    std::shared_ptr<CHidEmulatedDevice> device_;
};

}  // namespace

// The report size of 8 bits is a global item: set once, it holds for every report below, which
// makes the counts byte counts.
std::vector<uint8_t> HidAdapterDescriptor(int statusBytes, int requestBytes, bool numbered) {
    std::vector<uint8_t> d = {
        0x06, 0x00, 0xFF,  // usage page: vendor defined
        0x09, 0x01,        // usage 1
        0xA1, 0x01,        // collection: application
        0x15, 0x00,        // logical minimum 0
        0x26, 0xFF, 0x00,  // logical maximum 255
        0x75, 0x08,        // report size: 8 bits
    };
    auto id = [&](uint8_t reportId) {
        if (numbered) d.insert(d.end(), {0x85, reportId});  // report id
    };
    // Left out without ids: both inputs would then add up under id 0, and the default input length
    // would come out as 2 + 34 + 1 = 37 instead of 35.
    if (numbered) {
        id(kHidReportProbe);
        d.insert(d.end(), {0x09, 0x02, 0x95, kHidProbeBytes, 0x81, kDataVarAbs});  // usage 2, 2 bytes in
    }
    id(kHidReportStatus);
    d.insert(d.end(), {0x09, 0x03});  // usage 3
    AppendCount(d, statusBytes);
    d.insert(d.end(), {0x81, kDataVarAbs});
    id(kHidReportRequest);
    d.insert(d.end(), {0x09, 0x04});  // usage 4
    AppendCount(d, requestBytes);
    d.insert(d.end(), {0x91, kDataVarAbs, 0xC0});
    return d;
}

// A new device is not plugged yet and refuses to open until the bus sets the flag.
CHidEmulatedDevice::CHidEmulatedDevice(std::string path, HidAttributes attributes)
    : path_(std::move(path)), attributes_(attributes), descriptor_(HidAdapterDescriptor()) {}

void CHidEmulatedDevice::SetMode(HidAdapterMode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
    // Restarting the count makes RetryThenUnknown begin with its retry answer whenever the mode is
    // set.
    sendsInMode_ = 0;
}

void CHidEmulatedDevice::SetBusyPolls(int polls) {
    std::lock_guard lock(mutex_);
    // Takes effect with the next accepted send, which copies it into the countdown; a request
    // already in progress keeps its own.
    busyPolls_ = polls;
}

void CHidEmulatedDevice::SetProbeValue(uint16_t value) {
    std::lock_guard lock(mutex_);
    probeValue_ = value;
}

void CHidEmulatedDevice::SetOpenFault(HidOpenFault fault) {
    std::lock_guard lock(mutex_);
    openFault_ = fault;
}

void CHidEmulatedDevice::SetDescriptor(std::vector<uint8_t> descriptor) {
    std::lock_guard lock(mutex_);
    descriptor_ = std::move(descriptor);
}

void CHidEmulatedDevice::SetCapsReadable(bool readable) {
    std::lock_guard lock(mutex_);
    capsReadable_ = readable;
}

void CHidEmulatedDevice::SetBusHandler(HidBusHandler handler) {
    std::lock_guard lock(mutex_);
    // An empty handler brings the register store back.
    handler_ = std::move(handler);
}

void CHidEmulatedDevice::SetInputReportLimit(uint8_t reportId, size_t bytes) {
    std::lock_guard lock(mutex_);
    inputLimits_[reportId] = bytes;
}

void CHidEmulatedDevice::SetAnswerReportId(int id) {
    std::lock_guard lock(mutex_);
    answerId_ = id;
}

void CHidEmulatedDevice::SetNumbered(bool numbered) {
    std::lock_guard lock(mutex_);
    numbered_ = numbered;
}

void CHidEmulatedDevice::SetRegister(uint8_t address, uint8_t reg, const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(mutex_);
    // The key packs the address above the register's low four bits: address 0x24, register 3 gives
    // 0x243. AnswerLocked builds the same key, so bytes set here are what a read request finds.
    // Shorter input is padded with zeros, longer input cut at 32 bytes.
    std::vector<uint8_t>& r = registers_[static_cast<uint16_t>(address << 4 | (reg & 0x0F))];
    r.assign(32, 0);
    std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), 32), r.begin());
}

std::vector<uint8_t> CHidEmulatedDevice::Register(uint8_t address, uint8_t reg) const {
    std::lock_guard lock(mutex_);
    auto it = registers_.find(static_cast<uint16_t>(address << 4 | (reg & 0x0F)));
    return it == registers_.end() ? std::vector<uint8_t>(32, 0) : it->second;
}

std::vector<uint8_t> CHidEmulatedDevice::LastOutputReport() const {
    std::lock_guard lock(mutex_);
    return lastOutput_;
}

// Checks and counts under one lock, so two opens at once cannot both succeed. Being unplugged
// outranks the set fault, and an open handle outranks PermissionDenied and Failed. On success
// `error` is left untouched.
bool CHidEmulatedDevice::TryOpen(HidOpenError& error) {
    std::lock_guard lock(mutex_);
    HidOpenStatus refused = HidOpenStatus::Ok;
    if (!plugged) {
        refused = HidOpenStatus::Gone;
    } else if (openFault_ == HidOpenFault::InUse || openHandles > 0) {
        // No sharing: a second open is refused like another program's.
        refused = HidOpenStatus::InUse;
    } else if (openFault_ == HidOpenFault::PermissionDenied) {
        refused = HidOpenStatus::PermissionDenied;
    } else if (openFault_ == HidOpenFault::Failed) {
        refused = HidOpenStatus::Failed;
    }
    if (refused != HidOpenStatus::Ok) {
        ++openRefusals;
        error = {refused, 0, "emulated device " + path_ + " refused"};
        return false;
    }
    ++opens;
    ++openHandles;
    return true;
}

void CHidEmulatedDevice::Closed() { --openHandles; }

bool CHidEmulatedDevice::GetReportLengths(HidReportLengths& out) {
    std::lock_guard lock(mutex_);
    if (!plugged || !capsReadable_) return false;
    return ParseHidReportLengths(descriptor_.data(), descriptor_.size(), out);
}

std::vector<uint8_t> CHidEmulatedDevice::Descriptor() const {
    std::lock_guard lock(mutex_);
    return descriptor_;
}

namespace {
const HidTransfer kRefused{HidRequestStatus::Failed, 0};
const HidTransfer kGone{HidRequestStatus::Gone, 0};
const HidTransfer kUnsupported{HidRequestStatus::Unsupported, 0};
}  // namespace

// A refused send changes nothing: the counters, the last report and a request in progress stay as
// they were. An accepted one replaces the earlier request, even if that was never answered.
HidTransfer CHidEmulatedDevice::SetOutputReport(const uint8_t* report, size_t length) {
    std::lock_guard lock(mutex_);
    if (!plugged) return kGone;
    if (mode_ == HidAdapterMode::RequestsUnsupported) return kUnsupported;
    if (mode_ == HidAdapterMode::RefuseOutput || !numbered_) return kRefused;
    if (length < 1 || report[0] != kHidReportRequest) return kRefused;
    ++sends;
    ++sendsInMode_;
    lastOutput_.assign(report, report + length);
    // A report shorter than the block carries only its first bytes.
    request_.fill(0);
    // The report id is not part of the block, so copying starts after it; bytes beyond the block
    // are dropped.
    std::memcpy(request_.data(), report + 1, std::min(length - 1, request_.size()));
    pending_ = true;
    answered_ = false;
    busyLeft_ = busyPolls_;
    return {HidRequestStatus::Ok, length};
}

// Carries the request out on the first call after a send and stores the result. Later calls only
// repeat it, so polling again cannot run a write or the handler twice.
uint8_t CHidEmulatedDevice::AnswerLocked(uint8_t* data) {
    if (!answered_) {
        const uint8_t address = request_[0];
        const bool write = (request_[1] & kHidCommandWrite) != 0;
        // The register sits in bits 3 to 6 of the command byte: 0x28 >> 3 gives register 5. The
        // next byte holds the length less one, so 7 means 8 bytes.
        const uint8_t reg = (request_[1] >> 3) & 0x0F;
        // A length byte above 31 cannot come from the link; clamp, never overrun.
        const uint32_t len = std::min<uint32_t>(uint32_t{request_[2]} + 1, 32);
        const uint8_t* payload = request_.data() + kHidRequestDataOffset;
        std::memset(answerData_, 0, sizeof answerData_);
        if (handler_) {
            answerStatus_ = handler_(address, reg, write, payload, len, answerData_);
        } else {
            std::vector<uint8_t>& r = registers_[static_cast<uint16_t>(address << 4 | reg)];
            // A register first touched here starts empty; it needs its 32 bytes before the copies
            // below.
            r.resize(32, 0);
            // A write replaces only the first `len` bytes and keeps the rest; a read leaves the
            // answer's bytes past `len` at zero.
            if (write)
                std::memcpy(r.data(), payload, len);
            else
                std::memcpy(answerData_, r.data(), len);
            answerStatus_ = AdapterDone;
        }
        answered_ = true;
    }
    std::memcpy(data, answerData_, sizeof answerData_);
    return answerStatus_;
}

// The caller holds the mutex. `data` is filled only when the request is really answered; with the
// other statuses the caller's zeros stay. An answered request stays pending, so its answer can be
// fetched until the next send.
uint8_t CHidEmulatedDevice::StatusLocked(uint8_t* data) {
    if (!pending_) return AdapterIdle;
    switch (mode_) {
        case HidAdapterMode::StayBusy: return AdapterBusy;
        case HidAdapterMode::AlwaysRetry: return AdapterRetry;
        case HidAdapterMode::RetryThenUnknown:
            // Decided by the send, not the poll: sends 1, 3, 5 since SetMode get the retry, sends
            // 2, 4, 6 the unknown status, however often each is polled.
            return sendsInMode_ % 2 == 1 ? uint8_t{AdapterRetry} : kHidEmulatedUnknownStatus;
        case HidAdapterMode::ReportError: return AdapterError;
        case HidAdapterMode::ReportFault: return AdapterFault;
        case HidAdapterMode::StayIdle: return AdapterIdle;
        default: break;
    }
    // With two busy polls the first two fetches report busy and the third puts the request on the
    // bus.
    if (busyLeft_ > 0) {
        --busyLeft_;
        return AdapterBusy;
    }
    return AnswerLocked(data);
}

HidTransfer CHidEmulatedDevice::GetInputReport(uint8_t* report, size_t length) {
    std::lock_guard lock(mutex_);
    if (!plugged) return kGone;
    if (mode_ == HidAdapterMode::RequestsUnsupported) return kUnsupported;
    // A device without report ids has no report 1 or 3 to give.
    if (length < 1 || !numbered_) return kRefused;
    const uint8_t id = report[0];
    // Bytes after the id, as the adapter would send them.
    uint8_t body[kHidStatusReportUsed] = {};
    size_t bodyLength = 0;
    if (id == kHidReportProbe) {
        ++probeFetches;
        // High byte first: 0x1234 is sent as 0x12, 0x34.
        body[0] = static_cast<uint8_t>(probeValue_ >> 8);
        body[1] = static_cast<uint8_t>(probeValue_ & 0xFF);
        bodyLength = kHidProbeBytes;
    } else if (id == kHidReportStatus) {
        // Counted before the mode is looked at, so failed fetches count too.
        ++statusFetches;
        if (mode_ == HidAdapterMode::FailStatusFetch) return kRefused;
        body[0] = StatusLocked(body + kHidStatusDataOffset);
        bodyLength = kHidStatusReportUsed;
    } else {
        return kRefused;
    }
    // The report as the device sends it: its id, then its bytes, at most as
    // many as the buffer holds; the rest of the buffer is left alone.
    size_t sent = std::min(1 + bodyLength, length);
    // The limit is looked up by the id asked for and can only shorten the report. It includes the
    // id byte: a limit of 3 on the status report leaves the id, the status and one more byte.
    if (auto limit = inputLimits_.find(id); limit != inputLimits_.end() && limit->second != 0)
        sent = std::min(sent, limit->second);
    report[0] = answerId_ < 0 ? id : static_cast<uint8_t>(answerId_);
    if (sent > 1) std::memcpy(report + 1, body, sent - 1);
    return {HidRequestStatus::Ok, sent};
}

std::shared_ptr<CHidEmulatedDevice> CHidEmulatedBus::PlugAdapter(HidAttributes attributes) {
    std::lock_guard lock(mutex_);
    // Numbers are not reused, so the path of an unplugged device never leads to a later one.
    auto device = std::make_shared<CHidEmulatedDevice>("emulated-hid-" + std::to_string(nextNumber_++), attributes);
    device->plugged = true;
    devices_.push_back(device);
    return device;
}

void CHidEmulatedBus::Unplug(const std::shared_ptr<CHidEmulatedDevice>& device) {
    std::lock_guard lock(mutex_);
    // Handles still open share the device and see this flag: their requests now end with Gone,
    // though the bus has dropped it.
    device->plugged = false;
    std::erase(devices_, device);
}

std::vector<HidInterface> CHidEmulatedBus::Enumerate() {
    std::lock_guard lock(mutex_);
    ++enumerations;
    std::vector<HidInterface> found;
    for (const auto& device : devices_) {
        HidInterface itf;
        itf.path = device->Path();
        itf.attributesKnown = idsBeforeOpen_;
        // Otherwise the ids stay 0 and attributesKnown tells the link to ask the opened device.
        if (idsBeforeOpen_) itf.attributes = device->Attributes();
        found.push_back(std::move(itf));
    }
    return found;
}

std::unique_ptr<CHidHandle> CHidEmulatedBus::Open(const HidInterface& itf, HidOpenError& error) {
    std::shared_ptr<CHidEmulatedDevice> device;
    {
        std::lock_guard lock(mutex_);
        for (const auto& d : devices_)
            if (d->Path() == itf.path) device = d;
    }
    if (!device) {
        error = {HidOpenStatus::Gone, 0, "emulated device " + itf.path + " is gone"};
        return nullptr;
    }
    // The bus lock is already released here. A device unplugged since the lookup is still refused,
    // because TryOpen checks the flag itself.
    if (!device->TryOpen(error)) return nullptr;
    return std::make_unique<CEmulatedHandle>(std::move(device));
}
