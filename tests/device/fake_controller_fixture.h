// An in-process controller behind the link multiplexer, for driving the
// device workers without a link: a type-3 resource store or a type-6
// turbine controller, with named faults and a transcript of every
// transaction.
//
// Like a controller behind the HID adapter, it does not take a write whose
// settle delay is shorter than that write needs (the adapter would fetch
// the result too early); `ignoreSettle` turns the check off.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "link/device_base.h"

struct Txn {
    bool write;
    uint8_t reg;
    std::vector<uint8_t> bytes;  // written, or returned by a read
    bool ok;
    uint32_t settleMs = 0;
    std::chrono::steady_clock::time_point at{};
};

class FakeController {
public:
    virtual ~FakeController() = default;

    int Read(uint8_t reg, uint8_t* buffer, uint32_t len);
    int Write(uint8_t reg, const uint8_t* data, uint32_t len, uint32_t settleMs);

    // Named fault: the next `count` transactions of that direction and
    // register (and, for writes, that first byte when firstByte >= 0; for
    // reads, that length when len > 0) fail.
    void Refuse(bool write, uint8_t reg, int count, int firstByte = -1, uint32_t len = 0);
    // Every transaction from now on fails (the device fell off the bus).
    void FallOff();
    // Every transaction fails for a while (the link drops and comes back).
    void DropLinkFor(std::chrono::milliseconds duration);

    std::vector<Txn> Transcript();
    // Successful writes to `reg` whose first byte is `op` (-1: any).
    std::vector<std::vector<uint8_t>> Writes(uint8_t reg, int op = -1);
    int CountReads(uint8_t reg, uint32_t len);
    // Write transactions (taken or not) to `reg` whose first byte is `op`.
    std::vector<Txn> WriteAttempts(uint8_t reg, int op = -1);
    int SettleRefusals();

    // Accept writes whatever their settle delay.
    std::atomic<bool> ignoreSettle{false};
    // Each transaction takes this long, as on a real link.
    std::atomic<int> transactionMicros{0};
    // Identity reply to 04 FB (group 0; the type is set by the subclass).
    uint8_t identity[10] = {0, 0, 0x04, 0x00, 0x41, 2, 3, 0, 0, 0};
    // Runs its boot loader (the identity shows the mark) until it has had
    // this many leave commands (01 FE); -1: it never leaves.
    bool bootLoader = false;
    int leaveAfterCommands = 1;
    int leaveCommands = 0;
    // Another controller of the same model answers in its place (its
    // identifier is SwappedUid()).
    std::atomic<bool> swapped{false};

    // The controller's identifier, and the one that answers once swapped.
    static std::array<uint8_t, 12> Uid();
    static std::array<uint8_t, 12> SwappedUid();

protected:
    // Called under the lock after fault injection.
    virtual bool OnRead(uint8_t reg, uint8_t* buffer, uint32_t len) = 0;
    virtual bool OnWrite(uint8_t reg, const uint8_t* data, uint32_t len) = 0;
    // The settle delay a write needs (called under the lock).
    virtual uint32_t NeededSettleMs(uint8_t reg, const uint8_t* data, uint32_t len) const;
    bool CommandRead(uint8_t* buffer, uint32_t len);
    bool CommandWrite(const uint8_t* data, uint32_t len);

    std::mutex mutex_;

private:
    struct Fault {
        bool write;
        uint8_t reg;
        int firstByte;
        int count;
        uint32_t len;
    };
    bool Faulted(bool write, uint8_t reg, const uint8_t* data, uint32_t len);

    std::vector<Fault> faults_;
    std::vector<Txn> transcript_;
    bool fallen_ = false;
    std::chrono::steady_clock::time_point droppedUntil_{};
protected:
    // Every transaction fails until then (called under the lock).
    void DropLinkLocked(std::chrono::milliseconds duration) {
        droppedUntil_ = std::chrono::steady_clock::now() + duration;
    }

private:
    uint8_t lastCommand_ = 0;
    int settleRefusals_ = 0;
};

// Type 3: windows, 24-bit addresses, busy bit, status byte.
class FakeResourceDevice : public FakeController {
public:
    FakeResourceDevice();

    uint16_t windowSize = 4096;
    // Busy replies after each window command or block write.
    int busyReadsPerStep = 1;
    // Stays busy for good (fault); tests flip it while the worker runs.
    std::atomic<bool> stayBusy{false};
    uint8_t statusByte = 0x5A;
    std::vector<uint8_t> store;  // the device's copy, 0xFF where unwritten
    int closeCount = 0;
    // Named faults, after this many stored blocks (-1: never): the device
    // restarts inside its window (silent for `silence`, the window gone;
    // blocks then sent without a new window are acknowledged and lost), or
    // another controller takes its place after that silence.
    int restartAfterBlocks = -1;
    int swapAfterBlocks = -1;
    std::chrono::milliseconds silence{300};
    // Blocks acknowledged and lost; writes the other controller took after
    // a swap, beyond the identify and identifier commands.
    int lostBlocks = 0;
    int takenAfterSwap = 0;
    // Writes of registers 1 and 2 that came while the device was busy: it
    // takes none of them (it is erasing or storing), as the controller does.
    std::atomic<int> busyRefusals{0};

protected:
    bool OnRead(uint8_t reg, uint8_t* buffer, uint32_t len) override;
    bool OnWrite(uint8_t reg, const uint8_t* data, uint32_t len) override;
    uint32_t NeededSettleMs(uint8_t reg, const uint8_t* data, uint32_t len) const override;

private:
    uint32_t address_ = 0;
    int busyLeft_ = 0;
    int stored_ = 0;
    bool windowLost_ = false;
};

// Type 6: loader state, 16-bit offsets, read-back, parameter blocks, status.
class FakeTurbineDevice : public FakeController {
public:
    FakeTurbineDevice();

    uint8_t loaderState[2] = {0xA2, 2};
    // Busy polls after each block write.
    int busyPollsPerBlock = 1;
    std::atomic<bool> stayBusy{false};
    // Fault: the read-back of the block at this offset differs in one byte.
    int corruptReadBackAt = -1;
    std::vector<uint8_t> store;
    int finishCount = 0;

    uint8_t paramBlock[32] = {};
    uint8_t settingsBlock[6] = {};
    uint8_t nameBlock[32] = {};
    uint8_t status[19] = {};

protected:
    bool OnRead(uint8_t reg, uint8_t* buffer, uint32_t len) override;
    bool OnWrite(uint8_t reg, const uint8_t* data, uint32_t len) override;
    uint32_t NeededSettleMs(uint8_t reg, const uint8_t* data, uint32_t len) const override;

private:
    uint16_t offset_ = 0;
    int busyLeft_ = 0;
};

// A multiplexer whose transactions go to a FakeController through its
// direct link; no link thread runs. Present() makes the device online
// without the poll thread.
class FakeBus : public CDeviceBase, private CDeviceLinkDirect {
public:
    explicit FakeBus(FakeController& controller) : controller_(controller) { directLink = this; }
    ~FakeBus() override;
    void Present(uint16_t type);
    // The identity kept, changed as the poll thread would take it.
    void SetBootLoader(bool on);
    void SetType(uint16_t type);

private:
    int DirectRead(uint8_t, uint8_t reg, uint8_t* buffer, uint32_t len) override {
        return controller_.Read(reg, buffer, len);
    }
    int DirectWrite(uint8_t, uint8_t reg, const uint8_t* data, uint32_t len, uint32_t settleMs) override {
        return controller_.Write(reg, data, len, settleMs);
    }

    FakeController& controller_;
};

// Records the notifications that reach a listener, thread-safe.
class EventLog {
public:
    static void Listener(int32_t code, int32_t value, void* context);
    void Add(int32_t code, int32_t value);
    // Waits (bounded) until (code, value) has been recorded; value -1: any.
    bool WaitFor(int32_t code, int32_t value = -1, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::vector<std::pair<int32_t, int32_t>> Events();
    // Values of one code, in order.
    std::vector<int32_t> Values(int32_t code);
    int Count(int32_t code);
    void Clear();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<int32_t, int32_t>> events_;
};

std::vector<uint8_t> PatternImage(size_t length, uint8_t seed = 1);
