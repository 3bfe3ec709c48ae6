// Options of the resource store that type-3 and type-6 controllers keep,
// and the registration of the type-3 resource protocol.
#include <memory>

#include "sim/devsim/resource_handler.h"
#include "sim/devsim/sim_module.h"

namespace devsim {

namespace {

// Parsed values land directly in the shared ResourceOptions, and Install builds the handler from
// them. Parsing has to come first: the handler keeps its own copy, so later changes to the shared
// options would not reach it.
class ResourceModule : public SimModule {
public:
    const char* Name() const override { return "resource store"; }

    void AddOptions(OptionSet& o) override {
        ResourceOptions& r = SharedResourceOptions();
        ResourceFaults& f = r.faults;
        o.AddValue("resource-out", "FILE", "write the resource store to FILE when a resource write ends",
                   SetText(&r.outPath));
        // Two bytes carry the size in the window information, hence the upper limit. Opening
        // rounds it up to whole 32-byte blocks: 100 gives (100 + 31) / 32 * 32 = 128 bytes erased.
        // With 0 the open command goes unanswered.
        o.AddValue("resource-window", "N", "type 3: window size in bytes it reports (default 4096)",
                   SetUnsigned(&r.windowSize, 0, 0xFFFF));
        o.AddValue("resource-open-busy-ms", "MS", "type 3: busy time of opening (erasing) a window (default 5)",
                   SetUnsigned(&r.openBusyMs, 0, kMaxMs));
        o.AddValue("resource-block-busy-ms", "MS", "type 3: busy time of storing a block (default 1)",
                   SetUnsigned(&r.blockBusyMs, 0, kMaxMs));
        o.AddValue("resource-status", "N", "type 3: the status byte of register 5 (default 1)",
                   SetUnsigned(&r.statusByte, 0, 255));
        o.AddValue("resource-restart-ms", "MS", "type 3: silence after the closing command (default 300)",
                   SetUnsigned(&r.restartMs, 0, kMaxMs));

        // The flag's action runs during parsing, after this method has returned; the capture stays
        // valid because f refers into the shared options, not to a local object.
        o.AddFlag("resource-stay-busy", "fault: the busy bit never clears", [&f] { f.stayBusy = true; });
        o.AddValue("resource-corrupt-readback", "N", "fault: type 6: the next N read-backs differ in one byte",
                   SetUnsigned(&f.corruptReadBacks, 0, kMaxCount));
        // The type-3 handler checks for a refusal before it writes, so a refused block is neither
        // stored nor counted towards the faults that wait for N stored blocks.
        o.AddValue("resource-refuse-blocks", "N", "fault: leave the next N block writes unanswered",
                   SetUnsigned(&f.refuseBlocks, 0, kMaxCount));
        o.AddValue("resource-off-bus-after", "N", "fault: leave the bus after N stored blocks (see --resource-off-bus-ms)",
                   SetUnsigned(&f.offBusAfterBlocks, 0, kMaxCount));
        o.AddValue("resource-off-bus-ms", "MS", "fault: stay off the bus MS milliseconds (default 3000)",
                   SetUnsigned(&f.offBusMs, 0, kMaxMs));
        // The file of --resource-out keeps what the first controller had stored, since nothing is
        // saved after the swap.
        o.AddValue("resource-swap-after", "N",
                   "fault: after N stored blocks another controller answers in its place (see --swap-silence-ms)",
                   SetUnsigned(&f.swapAfterBlocks, 1, kMaxCount));
        o.AddValue("resource-restart-after", "N",
                   "fault: type 3: restart inside the window after N stored blocks; blocks then sent without a "
                   "new window are acknowledged and lost",
                   SetUnsigned(&f.restartAfterBlocks, 1, kMaxCount));
        o.AddValue("resource-restart-in-window-ms", "MS", "fault: silence of that restart (default 300)",
                   SetUnsigned(&f.restartMs, 0, kMaxMs));
        // Applied after the store is saved and, for type 3, before the restart, so the application
        // comes back with the new version.
        o.AddValue("version-after-resource", "A.B.C",
                   "fault: the application reports this version once the resource write ends (type 3: after "
                   "the closing command, type 6: after the finish)",
                   SetAppVersion(&f.versionAfter));
    }

    bool Install(SimController& c, std::string*) override {
        // Decides once, at start; the handler still compares type and boot loader state on every
        // transaction.
        if (c.State().deviceType == ResourceHandler::kDeviceType) {
            c.AddHandler(std::make_unique<ResourceHandler>(SharedResourceOptions()));
        }
        return true;
    }
};

ResourceModule module;
// Must stay below module: objects in one source file are initialised in the order of their
// definition.
ModuleRegistration registration(module);

}  // namespace
}  // namespace devsim
