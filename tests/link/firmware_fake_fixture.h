// A controller with both boot-loader schemes that answers register
// transactions in-process, behind the multiplexer's direct link. It keeps
// its application flash in memory, records every transaction the
// programming sequence sent (with its settle delay and when it came) and has
// named failure modes.
//
// Like a controller behind the HID adapter, it does not take a write whose
// settle delay is shorter than the command needs (the adapter would poll for
// the result before the controller has one); `ignoreSettle` turns that off.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "link/device_base.h"
#include "link/firmware_layout.h"

class FakeLoaderController : public CDeviceLinkDirect {
public:
    enum class Scheme { Simple, Paged };

    struct Config {
        Scheme scheme = Scheme::Simple;
        uint8_t deviceType = 2;
        uint8_t loaderProtocol = 1;
        uint16_t hardwareVersion = 0x123;
        bool startInLoader = false;
        uint8_t eraseWait = 0;        // simple: 10 ms units; 255 = probe
        uint8_t blockWriteDelay = 0;  // simple: ms
        uint8_t blocksPerPage = 4;
        uint8_t pageBlockSize = 30;
        // Replaces the loader information the scheme would give.
        std::optional<std::array<uint8_t, 4>> info{};
        // Paged: erase status reads that report "still erasing".
        uint32_t eraseBusyPolls = 0;
        // Application version it reports after a leave (the image's own).
        std::array<uint8_t, 3> appVersion{1, 2, 3};
        bool ignoreSettle = false;
    };

    struct Faults {
        uint32_t refuseEraseKey = 0;     // key writes refused before one is taken
        uint32_t refuseBlockWrites = 0;  // block writes (register 4 or 7) refused
        uint32_t refuseBlockNumbers = 0;  // block number writes (register 3) refused
        uint32_t refuseInfoReads = 0;     // loader information reads (register 5) unanswered
        uint32_t refuseTimingReads = 0;   // loader timing reads (register 1) unanswered
        uint32_t refuseStatusReads = 0;   // page status reads (register 6, 5 bytes) unanswered
        uint32_t corruptEchoes = 0;      // page header echoes with a wrong byte
        uint32_t busyStatusReads = 0;    // page status reads reporting busy, per page
        bool alwaysBusy = false;
        uint32_t dropBlocksOnce = 0;     // page blocks lost the first time each arrives
        bool dropBlocksAlways = false;   // ... and every time after
        uint32_t reportOutsideMask = 0;  // extra bits in the missing mask, once
        uint32_t silentProbes = 0;       // register-0 probes unanswered after an erase
        uint32_t offBusAfterBlocks = 0;  // after that many blocks every transaction fails (0: never)
        bool neverEnter = false;
        bool neverLeave = false;
        bool neverFinishErase = false;  // paged erase status never reports done
        bool silentAfterLeave = false;  // answers nothing once it has left its loader
        bool uidSilentAfterLeave = false;  // ... but its identifier
        // Another controller answers once the application starts (identifier
        // bytes start at this value instead of 0xA0; 0: no swap).
        uint8_t swapUidOnLeave = 0;
        // After this many block writes another controller in its boot
        // loader answers in this one's place (identifier bytes from 0x30),
        // after `swapSilence` transactions that nobody answers (0: no swap).
        uint32_t swapAfterBlocks = 0;
        uint32_t swapSilence = 3;
    };

    // One transaction as it reached the controller.
    struct Txn {
        bool write;
        uint8_t reg;
        std::vector<uint8_t> bytes;  // written, or answered by a read
        uint32_t length;
        uint32_t settleMs;
        bool ok;
        std::chrono::steady_clock::time_point at;
    };

    struct Counters {
        uint32_t transactions = 0;
        uint32_t enterCommands = 0;
        uint32_t leaveCommands = 0;
        uint32_t eraseKeys = 0;  // key writes taken
        uint32_t erases = 0;
        uint32_t blockWrites = 0;  // block writes taken
        uint32_t statusReads = 0;
        uint32_t settleRefusals = 0;  // writes refused for a short settle delay
        // Writes the other controller took after a swap, beyond the
        // identify and identifier commands.
        uint32_t takenAfterSwap = 0;
        // Paged: block records offered for a block the page's header does
        // not name (refused: there is no such block in the page).
        uint32_t outsidePageRecords = 0;
    };

    explicit FakeLoaderController(Config config);

    int DirectRead(uint8_t address, uint8_t reg, uint8_t* buffer, uint32_t len) override;
    int DirectWrite(uint8_t address, uint8_t reg, const uint8_t* data, uint32_t len, uint32_t settleDelayMs) override;

    void SetFaults(const Faults& faults);
    Counters Count() const;
    bool InLoader() const;
    // The first n bytes of the application flash (0xFF where never written).
    std::vector<uint8_t> Flash(size_t n) const;
    // Simple scheme: block numbers whose data arrived, in order.
    std::vector<uint32_t> BlockOrder() const;
    // Paged scheme: headers taken, and the block records taken (32 bytes each).
    std::vector<loader::PageHeader> Headers() const;
    std::vector<std::array<uint8_t, 32>> Records() const;
    std::vector<Txn> Transcript() const;
    // Transactions of one direction and register (and, for writes, first
    // byte when `op` >= 0; for reads, length when `len` > 0).
    std::vector<Txn> Of(bool write, uint8_t reg, int op = -1, uint32_t len = 0) const;
    // Gaps between successive transactions of Of(...), in milliseconds.
    std::vector<double> GapsMs(bool write, uint8_t reg, int op = -1, uint32_t len = 0) const;
    // The settle delay this controller needs for a write.
    static uint32_t NeededSettleMs(uint8_t reg, const uint8_t* data, uint32_t len);

private:
    void Restart(bool intoLoader);
    std::array<uint8_t, 10> Identity() const;
    void Store(size_t offset, const uint8_t* bytes, size_t n);
    int ReadLocked(uint8_t reg, uint8_t* buffer, uint32_t len);
    int WriteLocked(uint8_t reg, const uint8_t* data, uint32_t len, uint32_t settleMs);
    int ReadLoaderRegister(uint8_t reg, uint8_t* buffer, uint32_t len);
    int WriteLoaderRegister(uint8_t reg, const uint8_t* data, uint32_t len);
    bool Refused(uint32_t& budget);

    mutable std::mutex mutex_;
    Config config_;
    Faults faults_;
    Counters counters_;
    bool inLoader_ = false;
    bool offBus_ = false;
    bool left_ = false;  // has left its loader at least once
    bool swapped_ = false;
    uint32_t swapSilenceLeft_ = 0;
    uint8_t pendingCommand_ = 0;
    bool erased_ = false;
    uint32_t eraseBusyLeft_ = 0;
    uint32_t probesSilentLeft_ = 0;
    uint32_t blockNumber_ = 0;
    loader::PageHeader header_{};
    uint32_t received_ = 0;
    uint32_t busyLeft_ = 0;
    uint32_t dropped_ = 0;
    std::vector<uint8_t> flash_;
    std::vector<uint32_t> blockOrder_;
    std::vector<loader::PageHeader> headers_;
    std::vector<std::array<uint8_t, 32>> records_;
    std::vector<Txn> transcript_;
};
