#include "fake_controller_fixture.h"

#include <algorithm>
#include <cstring>
#include <thread>

// ---- FakeController ----

bool FakeController::Faulted(bool write, uint8_t reg, const uint8_t* data, uint32_t len) {
    // An outage is tested before the fault list, so transactions lost to it do not use up any
    // fault's count.
    if (fallen_ || std::chrono::steady_clock::now() < droppedUntil_) return true;
    // The first live match pays for the failure and the search stops, so overlapping faults add
    // up: counts of 2 and 1 on the same register fail three transactions. Spent entries stay in
    // the list and are skipped.
    for (Fault& f : faults_) {
        if (f.count <= 0 || f.write != write || f.reg != reg) continue;
        // Reads pass a null data pointer, so the write test must come first.
        if (write && f.firstByte >= 0 && data[0] != f.firstByte) continue;
        if (!write && f.len > 0 && f.len != len) continue;
        --f.count;
        return true;
    }
    return false;
}

int FakeController::Read(uint8_t reg, uint8_t* buffer, uint32_t len) {
    // The delay is spent before taking the lock, so other threads can inspect the transcript or
    // add faults meanwhile.
    if (transactionMicros) std::this_thread::sleep_for(std::chrono::microseconds(transactionMicros));
    std::lock_guard hold(mutex_);
    // A faulted read does not reach OnRead, so it leaves device state such as the busy countdown
    // untouched.
    bool ok = !Faulted(false, reg, nullptr, len) && OnRead(reg, buffer, len);
    // A failed read is logged as len zero bytes. This keeps its length, which is how CountReads
    // includes failed reads too.
    transcript_.push_back({false, reg, ok ? std::vector<uint8_t>(buffer, buffer + len) : std::vector<uint8_t>(len), ok,
                           0, std::chrono::steady_clock::now()});
    return ok ? 1 : 0;
}

int FakeController::Write(uint8_t reg, const uint8_t* data, uint32_t len, uint32_t settleMs) {
    if (transactionMicros) std::this_thread::sleep_for(std::chrono::microseconds(transactionMicros));
    std::lock_guard hold(mutex_);
    const bool settled = ignoreSettle || settleMs >= NeededSettleMs(reg, data, len);
    if (!settled) ++settleRefusals_;
    // The settle check comes first: a write refused for too short a delay neither uses up a fault
    // nor changes the device.
    bool ok = settled && !Faulted(true, reg, data, len) && OnWrite(reg, data, len);
    transcript_.push_back({true, reg, std::vector<uint8_t>(data, data + len), ok, settleMs,
                           std::chrono::steady_clock::now()});
    return ok ? 1 : 0;
}

// Register 0's commands: the identifier read takes a moment to fetch; the
// closing command of a resource write restarts the device.
uint32_t FakeController::NeededSettleMs(uint8_t reg, const uint8_t* data, uint32_t len) const {
    if (reg != kRegCommand || len != 2) return 0;
    // The limit is inclusive: with a need of 3, a settle delay of 2 is refused and 3 is taken.
    if (data[0] == CmdReadUid) return 3;
    if (data[0] == CmdLeaveLoader) return 20;
    if (data[0] == CmdEnterLoader) return 5;
    return 0;
}

std::vector<Txn> FakeController::WriteAttempts(uint8_t reg, int op) {
    std::vector<Txn> out;
    // Transcript() takes the lock itself and returns a copy, so the scan runs unlocked. Calling
    // this with mutex_ held would deadlock.
    for (const Txn& t : Transcript())
        if (t.write && t.reg == reg && (op < 0 || t.bytes[0] == op)) out.push_back(t);
    return out;
}

int FakeController::SettleRefusals() {
    std::lock_guard hold(mutex_);
    return settleRefusals_;
}

void FakeController::Refuse(bool write, uint8_t reg, int count, int firstByte, uint32_t len) {
    std::lock_guard hold(mutex_);
    faults_.push_back({write, reg, firstByte, count, len});
}

void FakeController::DropLinkFor(std::chrono::milliseconds duration) {
    std::lock_guard hold(mutex_);
    // Each call replaces the earlier deadline, so a zero duration ends a drop at once.
    droppedUntil_ = std::chrono::steady_clock::now() + duration;
}

void FakeController::FallOff() {
    std::lock_guard hold(mutex_);
    fallen_ = true;
}

std::vector<Txn> FakeController::Transcript() {
    std::lock_guard hold(mutex_);
    return transcript_;
}

std::vector<std::vector<uint8_t>> FakeController::Writes(uint8_t reg, int op) {
    std::vector<std::vector<uint8_t>> out;
    for (const Txn& t : Transcript()) {
        if (t.write && t.ok && t.reg == reg && (op < 0 || t.bytes[0] == op)) out.push_back(t.bytes);
    }
    return out;
}

int FakeController::CountReads(uint8_t reg, uint32_t len) {
    int n = 0;
    for (const Txn& t : Transcript()) n += (!t.write && t.reg == reg && t.bytes.size() == len) ? 1 : 0;
    return n;
}

bool FakeController::CommandWrite(const uint8_t* data, uint32_t len) {
    // The second byte must be the complement of the first, as in 01 FE. A malformed command leaves
    // lastCommand_ unchanged.
    if (len != 2 || static_cast<uint8_t>(data[0] ^ data[1]) != 0xFF) return false;
    lastCommand_ = data[0];
    if (data[0] == CmdLeaveLoader && bootLoader) {
        // Leave commands are counted only while the boot loader runs; later ones are accepted
        // without raising the count.
        ++leaveCommands;
        if (leaveAfterCommands >= 0 && leaveCommands >= leaveAfterCommands) bootLoader = false;
    }
    return true;
}

bool FakeController::CommandRead(uint8_t* buffer, uint32_t len) {
    if (lastCommand_ == CmdIdentify && len == sizeof identity) {
        std::memcpy(buffer, identity, len);
        if (bootLoader) buffer[4] = static_cast<uint8_t>((identity[4] & 0xE0) | 31);
        return true;
    }
    if (lastCommand_ == CmdReadUid && len == CDeviceBase::kUidLength) {
        const auto uid = swapped ? SwappedUid() : Uid();
        std::memcpy(buffer, uid.data(), len);
        return true;
    }
    return false;
}

std::array<uint8_t, 12> FakeController::Uid() {
    std::array<uint8_t, 12> uid;
    for (uint32_t i = 0; i < uid.size(); ++i) uid[i] = static_cast<uint8_t>(0xC0 + i);
    return uid;
}

std::array<uint8_t, 12> FakeController::SwappedUid() {
    std::array<uint8_t, 12> uid = Uid();
    uid[0] ^= 0xFF;
    return uid;
}

// ---- FakeResourceDevice ----

FakeResourceDevice::FakeResourceDevice() { identity[1] = 3; }

bool FakeResourceDevice::OnRead(uint8_t reg, uint8_t* buffer, uint32_t len) {
    if (reg == kRegCommand) return CommandRead(buffer, len);
    if (reg == 1 && len == 11) {
        std::memset(buffer, 0, len);
        // Low byte first: 4096 (0x1000) is sent as 00 10.
        buffer[6] = static_cast<uint8_t>(windowSize);
        buffer[7] = static_cast<uint8_t>(windowSize >> 8);
        return true;
    }
    if (reg == 1 && len == 1) {
        // The reply is formed before the countdown, so busyReadsPerStep = 1 gives one busy reply
        // and then an idle one. The countdown also runs while stayBusy is set.
        buffer[0] = (stayBusy || busyLeft_ > 0) ? 1 : 0;
        if (busyLeft_ > 0) --busyLeft_;
        return true;
    }
    if (reg == 5 && len == 1) {
        buffer[0] = statusByte;
        return true;
    }
    return false;
}

bool FakeResourceDevice::OnWrite(uint8_t reg, const uint8_t* data, uint32_t len) {
    if (reg == kRegCommand) {
        if (!CommandWrite(data, len)) return false;
        if (swapped && data[0] != CmdIdentify && data[0] != CmdReadUid) ++takenAfterSwap;
        if (data[0] == CmdCloseResource) ++closeCount;
        return true;
    }
    if (swapped) {
        ++takenAfterSwap;
        return true;
    }
    // Only the busy read is answered until the window is erased or the
    // block stored.
    if ((reg == 1 || reg == 2) && (stayBusy || busyLeft_ > 0)) {
        ++busyRefusals;
        return false;
    }
    if (reg == 1 && len == 5 && data[0] == 0x03 && data[1] == 0xFC) {
        address_ = data[2] | (data[3] << 8) | (data[4] << 16);
        return true;
    }
    if (reg == 1 && len == 2 && data[0] == 0x02 && data[1] == 0xFD) {
        busyLeft_ = busyReadsPerStep;
        windowLost_ = false;
        return true;
    }
    if (reg == 2 && len == 32) {
        if (windowLost_) {
            ++lostBlocks;
            return true;
        }
        if (store.size() < address_ + len) store.resize(address_ + len, 0xFF);
        std::memcpy(store.data() + address_, data, len);
        busyLeft_ = busyReadsPerStep;
        ++stored_;
        if (stored_ == restartAfterBlocks) {
            // It restarts: silent, then not busy and without its window.
            windowLost_ = true;
            busyLeft_ = 0;
            DropLinkLocked(silence);
        }
        if (stored_ == swapAfterBlocks) {
            swapped = true;
            DropLinkLocked(silence);
        }
        return true;
    }
    return false;
}

// The window command erases a window first; the closing command restarts
// the device.
uint32_t FakeResourceDevice::NeededSettleMs(uint8_t reg, const uint8_t* data, uint32_t len) const {
    if (reg == 1 && len == 2 && data[0] == 0x02) return 3;
    if (reg == kRegCommand && len == 2 && data[0] == CmdCloseResource) return 20;
    // Commands shared by both devices keep the base class's delays.
    return FakeController::NeededSettleMs(reg, data, len);
}

// ---- FakeTurbineDevice ----

FakeTurbineDevice::FakeTurbineDevice() {
    identity[1] = 6;
    paramBlock[0] = 1;
    paramBlock[1] = 17;
}

bool FakeTurbineDevice::OnRead(uint8_t reg, uint8_t* buffer, uint32_t len) {
    if (reg == kRegCommand) return CommandRead(buffer, len);
    if (reg == 9 && len == 2) {
        // Bit 0 carries the busy state and the other bits come from loaderState: 0xA2 reads as
        // 0xA3 while busy.
        buffer[0] = static_cast<uint8_t>((stayBusy || busyLeft_ > 0) ? (loaderState[0] | 1) : (loaderState[0] & ~1));
        buffer[1] = loaderState[1];
        if (busyLeft_ > 0) --busyLeft_;
        return true;
    }
    if (reg == 10 && len == 32) {
        // Reading past the end also grows the store, so unwritten blocks read back as 0xFF.
        if (store.size() < offset_ + len) store.resize(offset_ + len, 0xFF);
        std::memcpy(buffer, store.data() + offset_, len);
        // Flips one bit in the reply, not in the store, so every read-back at that offset shows
        // the same difference. The offset is never negative, so -1 disables this.
        if (corruptReadBackAt == offset_) buffer[7] ^= 0x10;
        return true;
    }
    struct Block {
        uint8_t reg;
        uint32_t len;
        const uint8_t* bytes;
    };
    // A read must match a block's exact length. Register 7 answers two lengths, the shorter being
    // the first three bytes of the same block.
    const Block blocks[] = {{2, 32, paramBlock}, {7, 6, settingsBlock}, {7, 3, settingsBlock}, {3, 32, nameBlock},
                            {1, 19, status}};
    for (const Block& b : blocks) {
        if (b.reg == reg && b.len == len) {
            std::memcpy(buffer, b.bytes, len);
            return true;
        }
    }
    return false;
}

bool FakeTurbineDevice::OnWrite(uint8_t reg, const uint8_t* data, uint32_t len) {
    if (reg == kRegCommand) return CommandWrite(data, len);
    if (reg == 9 && len == 4 && data[0] == 0x01 && data[1] == 0xFE) {
        // Low byte first: 20 01 gives 0x0120, or 288.
        offset_ = static_cast<uint16_t>(data[2] | (data[3] << 8));
        return true;
    }
    if (reg == 9 && len == 2 && data[0] == 0x02 && data[1] == 0xFD) {
        ++finishCount;
        return true;
    }
    if (reg == 10 && len == 32) {
        if (store.size() < offset_ + len) store.resize(offset_ + len, 0xFF);
        // offset_ stays put after the write, so the block can be read back without setting the
        // offset again.
        std::memcpy(store.data() + offset_, data, len);
        busyLeft_ = busyPollsPerBlock;
        return true;
    }
    return false;
}

// Every write to the resource loader (offset, block, finish) takes a moment.
uint32_t FakeTurbineDevice::NeededSettleMs(uint8_t reg, const uint8_t* data, uint32_t len) const {
    if (reg == 9 || reg == 10) return 3;
    return FakeController::NeededSettleMs(reg, data, len);
}

// ---- FakeBus ----

FakeBus::~FakeBus() = default;

void FakeBus::Present(uint16_t type) {
    linkKind = LinkSocket;
    linkUp = 1;
    // The identity as the poll thread would take it from the controller's
    // reply (in its application), its identifier included.
    uint8_t reply[kIdentityReplyLength];
    std::memcpy(reply, controller_.identity, sizeof reply);
    DeviceIdentity id = DecodeIdentity(reply);
    id.deviceType = type;
    id.inBootLoader = false;
    id.uid = FakeController::Uid();
    StoreIdentity(id);
    deviceOnline = 1;
}

void FakeBus::SetBootLoader(bool on) {
    DeviceIdentity id = Identity();
    id.inBootLoader = on;
    StoreIdentity(id);
}

void FakeBus::SetType(uint16_t type) {
    DeviceIdentity id = Identity();
    id.deviceType = type;
    StoreIdentity(id);
}

// ---- EventLog ----

void EventLog::Listener(int32_t code, int32_t value, void* context) { static_cast<EventLog*>(context)->Add(code, value); }

void EventLog::Add(int32_t code, int32_t value) {
    {
        std::lock_guard hold(mutex_);
        events_.emplace_back(code, value);
    }
    // Notifies after the lock is released, so a woken waiter does not immediately block on it.
    changed_.notify_all();
}

bool EventLog::WaitFor(int32_t code, int32_t value, std::chrono::milliseconds timeout) {
    std::unique_lock hold(mutex_);
    // The condition is checked before sleeping, so an event recorded earlier satisfies the wait at
    // once; call Clear() first to wait for a fresh one. Returns false on timeout.
    return changed_.wait_for(hold, timeout, [&] {
        return std::any_of(events_.begin(), events_.end(),
                           [&](const auto& e) { return e.first == code && (value < 0 || e.second == value); });
    });
}

std::vector<std::pair<int32_t, int32_t>> EventLog::Events() {
    std::lock_guard hold(mutex_);
    return events_;
}

std::vector<int32_t> EventLog::Values(int32_t code) {
    std::vector<int32_t> out;
    for (const auto& e : Events()) {
        if (e.first == code) out.push_back(e.second);
    }
    return out;
}

int EventLog::Count(int32_t code) { return static_cast<int>(Values(code).size()); }

void EventLog::Clear() {
    std::lock_guard hold(mutex_);
    events_.clear();
}

std::vector<uint8_t> PatternImage(size_t length, uint8_t seed) {
    std::vector<uint8_t> image(length);
    // The i * 7 term repeats every 256 bytes, so i >> 8 is added to make neighbouring 256-byte
    // pages differ: with seed 1, byte 0 is 1 and byte 256 is 2.
    for (size_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return image;
}
