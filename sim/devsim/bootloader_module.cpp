// Options of the simulated boot loader, and its registration with the
// controller. Every simulated controller has a boot loader; the options pick
// its scheme, its timing and the faults it shows.
#include <memory>

#include "sim/devsim/bootloader_handler.h"
#include "sim/devsim/sim_module.h"

namespace devsim {

namespace {

class BootLoaderModule : public SimModule {
public:
    const char* Name() const override { return "boot loader"; }

    void AddOptions(OptionSet& o) override {
        BootLoaderConfig& c = config_;
        BootLoaderFaults& f = faults_;
        o.AddValue("loader-scheme", "SCHEME", "boot-loader scheme: simple or paged (default simple)",
                   [&c](const std::string& v, std::string* error) {
                       if (v == "simple") {
                           c.scheme = BootLoaderConfig::Scheme::kSimple;
                       } else if (v == "paged") {
                           c.scheme = BootLoaderConfig::Scheme::kPaged;
                       } else {
                           *error = "expected simple or paged";
                           return false;
                       }
                       return true;
                   });
        o.AddValue("loader-erase-wait", "N", "simple loader: announced erase time in 10 ms, 255 = long (default 5)",
                   SetUnsigned(&c.eraseWait, 0, 255));
        o.AddValue("loader-block-delay", "MS", "simple loader: pause it asks for after each block (default 0)",
                   SetUnsigned(&c.blockWriteDelay, 0, 255));
        o.AddValue("loader-erase-ms", "MS", "how long an erase really takes (default: as announced; paged 300)",
                   [&c](const std::string& v, std::string* error) {
                       uint64_t n = 0;
                       if (!ParseUnsigned(v, 0, kMaxMs, &n)) {
                           *error = "expected milliseconds up to 3600000";
                           return false;
                       }
                       c.eraseMs = static_cast<uint32_t>(n);
                       return true;
                   });
        o.AddValue("loader-page-blocks", "N", "paged loader: blocks per page as it reports them (default 16)",
                   SetUnsigned(&c.blocksPerPage, 0, 255));
        o.AddValue("loader-block-size", "N", "paged loader: bytes per block as it reports them (default 30)",
                   SetUnsigned(&c.pageBlockSize, 0, 255));
        o.AddValue("loader-info", "HEX", "the 4 bytes of loader information, replacing the scheme's",
                   [&c](const std::string& v, std::string* error) {
                       std::array<uint8_t, 4> info{};
                       if (!ParseHexBytes(v, info.size(), info.data())) {
                           *error = "expected 8 hexadecimal digits";
                           return false;
                       }
                       c.info = info;
                       return true;
                   });
        o.AddValue("loader-page-ms", "MS", "paged loader: busy time after a complete page (default 2)",
                   SetUnsigned(&c.pageProgramMs, 0, kMaxMs));
        o.AddValue("loader-restart-ms", "MS", "silence while the controller restarts (default 300)",
                   SetUnsigned(&c.restartMs, 0, kMaxMs));
        o.AddValue("flash-out", "FILE", "write the application flash to FILE when the loader is left",
                   SetText(&c.flashOut));
        o.AddValue("loader-new-version", "A.B.C",
                   "version of the new application after a write whose image has no version stamp",
                   SetAppVersion(&c.newVersion));

        o.AddValue("loader-refuse-erase", "N", "fault: leave the next N erase keys unanswered",
                   SetUnsigned(&f.refuseEraseKey, 0, kMaxCount));
        o.AddValue("loader-missing-blocks", "MASK", "fault: lose these blocks of every page the first time",
                   SetUnsigned(&f.missingBlocks, 0, kMaxCount));
        o.AddFlag("loader-missing-always", "fault: ... and every time they are sent again",
                  [&f] { f.missingAlways = true; });
        o.AddValue("loader-missing-times", "N", "fault: lose blocks at most N times in all (default: no limit)",
                   SetUnsigned(&f.missingBudget, 1, kMaxCount));
        o.AddFlag("loader-stay-busy", "fault: the page status never stops reporting busy", [&f] { f.stayBusy = true; });
        o.AddValue("loader-stay-busy-ms", "MS", "fault: the first complete page keeps the loader busy MS milliseconds",
                   SetUnsigned(&f.stayBusyMs, 0, kMaxMs));
        o.AddValue("loader-corrupt-echo", "N", "fault: a wrong byte in the next N page header echoes",
                   SetUnsigned(&f.corruptEcho, 0, kMaxCount));
        o.AddValue("loader-refuse-blocks", "N", "fault: leave the next N block writes unanswered",
                   SetUnsigned(&f.refuseBlocks, 0, kMaxCount));
        o.AddValue("loader-off-bus-after-blocks", "N",
                   "fault: leave the bus after N block writes (see --loader-off-bus-ms)",
                   SetUnsigned(&f.offBusAfterBlocks, 1, kMaxCount));
        o.AddValue("loader-off-bus-ms", "MS", "fault: stay off the bus MS milliseconds (default 3000)",
                   SetUnsigned(&f.offBusMs, 0, kMaxMs));
        o.AddValue("loader-swap-after-blocks", "N",
                   "fault: after N block writes another controller in its boot loader answers in its place "
                   "(see --swap-silence-ms)",
                   SetUnsigned(&f.swapAfterBlocks, 1, kMaxCount));
        o.AddFlag("loader-never-leave", "fault: acknowledge the leave command but stay in the boot loader",
                  [&f] { f.neverLeave = true; });
        o.AddFlag("loader-keep-version", "fault: after a write the application still reports its old version",
                  [&f] { f.keepVersion = true; });
        o.AddValue("swap-on-start", "HEX",
                   "fault: another controller (this 24-digit identifier) answers when the new application starts",
                   SetHexBytes(&f.swapOnStart));
    }

    // Gives the controller a handler built from the parsed options. On failure the unique_ptr
    // destroys the handler and the controller is left as it was.
    bool Install(SimController& controller, std::string* error) override {
        auto handler = std::make_unique<BootLoaderHandler>(config_, faults_);
        // Written once at the start (erased flash, empty), so that a path
        // that cannot be written is refused before a peer connects.
        if (!handler->SaveFlash(error)) return false;
        // The first save has to come before this line, because handler is empty after the move.
        controller.AddHandler(std::move(handler));
        return true;
    }

private:
    BootLoaderConfig config_;
    BootLoaderFaults faults_;
};

// Defined before the registration that takes it: objects at namespace scope in one source file are
// initialized in the order they appear.
BootLoaderModule module;
ModuleRegistration registration(module);

}  // namespace

}  // namespace devsim
