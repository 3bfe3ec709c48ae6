// The simulated controller's boot loader: entering and leaving it (the
// controller restarts and is silent for a moment), the simple scheme
// (timing, erase, block number, block data) and the paged scheme (loader
// information, erase status, page header and echo, block records, page
// status with busy and the missing-block mask). The application flash is
// kept in memory and written to a file when the loader is left, so tests
// can compare it with the image they sent.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/firmware_layout.h"
#include "sim/devsim/sim_controller.h"

namespace devsim {

struct BootLoaderConfig {
    enum class Scheme { kSimple, kPaged };
    Scheme scheme = Scheme::kSimple;
    // Simple loader: the erase time it announces (10 ms units; 255 = "long",
    // the tool then probes) and the pause it asks for after each block.
    uint8_t eraseWait = 5;
    uint8_t blockWriteDelay = 0;
    // How long an erase really takes: the announced time for the simple
    // loader unless set; the paged loader's erase status shows it.
    std::optional<uint32_t> eraseMs;
    uint8_t blocksPerPage = 16;
    uint8_t pageBlockSize = 30;
    // Four bytes that replace the loader information of the scheme.
    std::optional<std::array<uint8_t, 4>> info;
    // A complete page keeps the paged loader busy this long.
    uint32_t pageProgramMs = 2;
    // Silence of a restart into the loader or back.
    uint32_t restartMs = 300;
    // Size of the application area; writes beyond it are refused.
    uint32_t flashSize = 2u * 1024 * 1024;
    std::string flashOut;
    // The version the new application reports after a write whose image
    // carries no version stamp (version_stamp.h); none: it keeps the old one.
    std::optional<std::array<uint8_t, 3>> newVersion;
};

struct BootLoaderFaults {
    uint32_t refuseEraseKey = 0;     // the next N erase keys go unanswered
    uint32_t missingBlocks = 0;      // these blocks of every page are lost the first time
    bool missingAlways = false;      // ... and every time
    uint32_t missingBudget = 0;      // at most this many losses in all (0: no limit)
    bool stayBusy = false;           // the page status never stops reporting busy
    uint32_t stayBusyMs = 0;         // the first complete page keeps it busy this long
    uint32_t corruptEcho = 0;        // the next N header echoes carry a wrong byte
    uint32_t refuseBlocks = 0;       // the next N block writes go unanswered
    uint32_t offBusAfterBlocks = 0;  // after N block writes the controller leaves the bus...
    uint32_t offBusMs = 3000;        // ... for this long (still in its loader afterwards)
    // After N block writes another controller, in its boot loader, answers
    // in this one's place (see --swap-silence-ms); its loader takes blocks
    // as this one's did.
    uint32_t swapAfterBlocks = 0;
    bool neverLeave = false;         // the leave command is acknowledged and ignored
    // When the new application starts after a write, another controller of
    // the same model answers instead: this identifier, its own (old) version.
    std::optional<std::array<uint8_t, kUidLength>> swapOnStart = std::nullopt;
    bool keepVersion = false;  // the new application reports the old version
};

class BootLoaderHandler : public RegisterHandler {
public:
    BootLoaderHandler(BootLoaderConfig config, BootLoaderFaults faults);

    const char* Name() const override { return "boot loader"; }
    Answer OnCommand(SimController& device, uint8_t code) override;
    Answer OnWrite(SimController& device, uint8_t reg, std::span<const uint8_t> data) override;
    Answer OnRead(SimController& device, uint8_t reg, std::span<uint8_t> out) override;
    void OnReplaced(SimController& device) override;

    // The application flash up to the highest byte written (0xFF elsewhere).
    const std::vector<uint8_t>& Flash() const { return flash_; }
    // Writes the flash to the --flash-out file (atomically); false on error.
    bool SaveFlash(std::string* error) const;

private:
    using Clock = std::chrono::steady_clock;

    bool Paged() const { return config_.scheme == BootLoaderConfig::Scheme::kPaged; }
    bool OffBus(Clock::time_point now);
    bool Erasing(Clock::time_point now) const { return now < eraseDoneAt_; }
    void ResetTransfer();
    void StartApplication(SimController& device);
    bool Store(SimController& device, uint64_t offset, const uint8_t* bytes, uint32_t n);
    bool CountBlockWrite(SimController& device);
    Answer Erase(SimController& device, std::span<const uint8_t> key);
    Answer SimpleBlock(SimController& device, std::span<const uint8_t> data);
    Answer PageHeader(SimController& device, std::span<const uint8_t> data);
    Answer PageRecord(SimController& device, std::span<const uint8_t> data);
    Answer ReadPage(std::span<uint8_t> out, Clock::time_point now);

    BootLoaderConfig config_;
    BootLoaderFaults faults_;
    std::vector<uint8_t> flash_;
    bool erased_ = false;
    // Another controller answers: the flash of --flash-out is the first's.
    bool replaced_ = false;
    Clock::time_point eraseDoneAt_{};
    Clock::time_point offBusUntil_{};
    uint32_t blockWrites_ = 0;
    uint32_t blockNumber_ = 0;
    bool headerValid_ = false;
    loader::PageHeader header_{};
    uint32_t received_ = 0;
    uint32_t lost_ = 0;
    Clock::time_point pageBusyUntil_{};
    uint32_t losses_ = 0;
    bool firstPageDone_ = false;
    Clock::time_point stuckUntil_{};
};

}  // namespace devsim
