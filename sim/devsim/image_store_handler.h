// What the type-3 and the type-6 resource protocols of the simulated
// controller share: the controller answers them only while it runs its
// application with its own device type, answers nothing while a fault keeps
// it off the bus, keeps a resource store that it saves to --resource-out
// when a write ends (the first controller's store only: another one that
// took its place has a store of its own), is busy for a while after each
// stored block, and counts the blocks against the faults of a write.
//
// A family's handler derives from it and answers its own registers in
// Command, Write and Read.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "sim/devsim/resource_store.h"
#include "sim/devsim/sim_controller.h"

namespace devsim {

class ImageStoreHandler : public RegisterHandler {
public:
    Answer OnCommand(SimController& device, uint8_t code) final;
    Answer OnWrite(SimController& device, uint8_t reg, std::span<const uint8_t> data) final;
    Answer OnRead(SimController& device, uint8_t reg, std::span<uint8_t> out) final;
    void OnReplaced(SimController& device) final;

    const ResourceStore& Store() const { return store_; }

protected:
    using Clock = std::chrono::steady_clock;
    // Both protocols move the image in blocks of this many bytes.
    static constexpr size_t kBlockLength = 32;

    ImageStoreHandler(uint8_t deviceType, uint32_t capacity, const ResourceOptions& options);

    // The family's registers, once the controller is the family's, runs its
    // application and is on the bus. The default passes.
    virtual Answer Command(SimController& /*device*/, uint8_t /*code*/) { return Answer::kPass; }
    virtual Answer Write(SimController& /*device*/, uint8_t /*reg*/, std::span<const uint8_t> /*data*/) {
        return Answer::kPass;
    }
    virtual Answer Read(SimController& /*device*/, uint8_t /*reg*/, std::span<uint8_t> /*out*/) {
        return Answer::kPass;
    }
    // Another controller took this one's place: what the family keeps of a
    // write under way is forgotten (the store is renewed by the base).
    virtual void ForgetWrite() {}

    // A command `op ~op` of `length` bytes.
    static bool IsOp(std::span<const uint8_t> data, uint8_t op, size_t length) {
        return data.size() == length && data[0] == op && data[1] == static_cast<uint8_t>(~op);
    }
    bool Busy(Clock::time_point now) const { return faults_.StayBusy() || now < busyUntil_; }
    // The controller works on its store for `ms` and takes nothing meanwhile.
    void BusyFor(uint32_t ms) { busyUntil_ = Clock::now() + std::chrono::milliseconds(ms); }
    // A block was stored: the controller is busy for `busyMs`, then the
    // faults are counted. Another controller taking this one's place is
    // done here; what else a stored block sets off is the family's.
    ResourceFaultState::AfterBlock BlockStored(SimController& device, uint32_t busyMs);
    // The write ended (the family's last command): the store is saved, and
    // the application reports the version the options give, if any (noted
    // in the transcript with `note`).
    void WriteEnded(SimController& device, const char* note);
    ResourceStore& MutableStore() { return store_; }
    ResourceFaultState& FaultState() { return faults_; }

private:
    bool Mine(SimController& device) const;
    // Off the bus nothing is answered, not even the identity; what is not
    // the family's (another type, the boot loader) passes.
    bool Answers(SimController& device, Answer& answer) const;
    // The store is saved to --resource-out (the first controller's only).
    void Save();

    const uint8_t deviceType_;
    const uint32_t capacity_;
    const std::string outPath_;
    ResourceStore store_;
    ResourceFaultState faults_;
    // Another controller answers: its store is not the one of --resource-out.
    bool replaced_ = false;
    Clock::time_point busyUntil_{};
};

}  // namespace devsim
