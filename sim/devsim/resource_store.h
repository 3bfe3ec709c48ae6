// The resource store of the simulated controller (the device's copy of the
// resource image that type-3 and type-6 devices keep beside their
// application), with the faults and the output file that the type-3 and the
// type-6 resource protocols share.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devsim {

// Faults of a resource write, shared by both device types. 0 means off.
struct ResourceFaults {
    bool stayBusy = false;           // the busy bit never clears
    uint32_t corruptReadBacks = 0;   // the next N read-backs carry a wrong byte (type 6)
    uint32_t refuseBlocks = 0;       // the next N block writes go unanswered
    uint32_t offBusAfterBlocks = 0;  // after N stored blocks the device leaves the bus...
    uint32_t offBusMs = 3000;        // ... for this long
    uint32_t swapAfterBlocks = 0;    // after N stored blocks another controller takes this one's place
    // Type 3: after N stored blocks the controller restarts inside its
    // window: silent for a while, the window gone; the blocks sent to it
    // then without a new window are acknowledged and lost.
    uint32_t restartAfterBlocks = 0;
    uint32_t restartMs = 300;
    // The application version after the resource write ends (type 3: the
    // closing command, type 6: the finish), e.g. the old one.
    std::optional<std::array<uint8_t, 3>> versionAfter = std::nullopt;
};

// Options of both resource protocols, set by the resource module's option
// parser and read by the type-3 and type-6 handlers when they are installed.
struct ResourceOptions {
    std::string outPath;  // --resource-out
    ResourceFaults faults;
    // Type 3.
    uint16_t windowSize = 4096;
    uint32_t openBusyMs = 5;   // erasing a window
    uint32_t blockBusyMs = 1;  // storing a block
    uint8_t statusByte = 0x01;
    uint32_t restartMs = 300;  // silence after the closing command
};
ResourceOptions& SharedResourceOptions();

class ResourceStore {
public:
    explicit ResourceStore(uint32_t capacity) : capacity_(capacity) {}

    // Stores n bytes at offset; false (nothing stored) past the capacity.
    bool Write(uint32_t offset, const uint8_t* bytes, uint32_t n);
    // Sets [offset, offset + n) to 0xFF, as erased flash, within the capacity.
    void Erase(uint32_t offset, uint32_t n);
    // n bytes from offset; 0xFF where nothing was ever stored.
    void Read(uint32_t offset, uint8_t* out, uint32_t n) const;
    // The store up to the highest byte written.
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    // Writes Bytes() to path atomically (nothing with an empty path).
    bool Save(const std::string& path, std::string* error) const;

private:
    uint32_t capacity_;
    std::vector<uint8_t> bytes_;
};

// Counts block writes against the faults: refusals and falling off the bus.
class ResourceFaultState {
public:
    explicit ResourceFaultState(const ResourceFaults& faults) : faults_(faults) {}
    // Whether a block write is refused (consumes one refusal).
    bool RefuseBlock();
    // What a stored block sets off.
    enum class AfterBlock { Nothing, Swap, Restart };
    // After a stored block: may take the device off the bus, or have it
    // swapped or restarted (done by the handler).
    AfterBlock BlockStored();
    // Whether the device is off the bus now.
    bool OffBus() const;
    // Whether this read-back is to be corrupted (consumes one).
    bool CorruptReadBack();
    bool StayBusy() const { return faults_.stayBusy; }
    const ResourceFaults& Faults() const { return faults_; }

private:
    using Clock = std::chrono::steady_clock;
    ResourceFaults faults_;
    uint32_t stored_ = 0;
    Clock::time_point offBusUntil_{};
};

}  // namespace devsim
