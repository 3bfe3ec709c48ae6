// A production line (--line N): the controller is one unit of a line. Once
// a change is over (after the tool entered its boot loader, nothing but the
// tool's identity polls for a while, in its new application or in a loader
// the change failed in), it leaves the bus, and after a gap the next unit
// arrives: another identifier (the last bytes counted up), the application
// version the first unit had, in its application. After the last unit
// nothing arrives any more. --line-replug N puts unit N back once before
// the next, as an operator who mixed up two units would; it leaves again
// untouched. --line-pull N pulls unit N out in the middle of its firmware
// write (after --line-pull-after-blocks block writes), as an operator who
// unplugs it too early would; the next one arrives after the gap.
#include <chrono>
#include <cstdio>
#include <memory>

#include "link/firmware_layout.h"
#include "sim/devsim/sim_module.h"

namespace devsim {

namespace {

using std::chrono::milliseconds;

constexpr uint64_t kMaxUnits = 1000;
constexpr uint64_t kMaxPolls = 100000;
// After the line's last unit the bus stays empty (as good as for ever).
constexpr milliseconds kLineEmpty = std::chrono::hours(24);

struct LineOptions {
    uint32_t units = 0;  // 0: no line
    // How many identity polls in a row, with nothing else between them, end
    // a change: the tool polls about ten times a second, and the pauses
    // within a change (the erase, the step to the resource image) are full
    // of other transactions or of silence, which counts for nothing.
    uint32_t leavePolls = 10;
    // Between one unit leaving and the next arriving: long enough for the
    // tool to see the bus empty.
    uint32_t gapMs = 1500;
    uint32_t replug = 0;  // this unit comes back once (0: none)
    uint32_t pull = 0;    // this unit is pulled out mid-write (0: none)
    uint32_t pullAfterBlocks = 30;
};

class LineHandler : public RegisterHandler {
public:
    LineHandler(const LineOptions& o, const DeviceState& first) : options_(o), first_(first) {}

    const char* Name() const override { return "production line"; }
    Answer OnCommand(SimController& d, uint8_t code) override {
        if (code == kCmdReadUid) return Answer::kPass;
        return Watch(d, code == kCmdIdentify);
    }
    Answer OnWrite(SimController& d, uint8_t reg, std::span<const uint8_t> /*data*/) override {
        if (PulledNow(d, reg)) return Answer::kSilent;
        return Watch(d, false);
    }
    // The reply of a command is read from register 0.
    Answer OnRead(SimController& d, uint8_t reg, std::span<uint8_t> /*out*/) override {
        return reg == kCommandRegister ? Answer::kPass : Watch(d, false);
    }

private:
    // Waiting: for the tool to change it (a unit put back waits only for
    // the polls). Changing: the tool put it into its boot loader; the
    // change is over after the polls in a row.
    enum class Phase { Waiting, Changing, Empty };

    // The boot loader's block writes (simple: register 4, paged: 7) of the
    // unit to pull: after the last one it takes, it is gone.
    bool PulledNow(SimController& d, uint8_t reg) {
        if (options_.pull == 0 || done_ + 1 != options_.pull || !d.State().inBootLoader) return false;
        if (reg != loader::kRegBlockData && reg != loader::kRegPageData) return false;
        if (++blocks_ <= options_.pullAfterBlocks) return false;
        blocks_ = 0;
        d.HandlerNote("the unit is pulled out in the middle of its write");
        NextUnit(d);
        return true;
    }

    Answer Watch(SimController& d, bool poll) {
        if (phase_ == Phase::Waiting && d.State().inBootLoader) {
            phase_ = Phase::Changing;
            polls_ = 0;
        }
        polls_ = poll ? polls_ + 1 : 0;
        const bool over = polls_ >= options_.leavePolls;
        if (over && (phase_ == Phase::Changing || (phase_ == Phase::Waiting && replugged_))) NextUnit(d);
        return Answer::kPass;
    }

    void NextUnit(SimController& d) {
        char note[160];
        polls_ = 0;
        phase_ = Phase::Waiting;
        if (!replugged_) {
            ++done_;
            if (done_ == options_.replug) {
                // The same unit again, as it is now.
                replugged_ = true;
                d.Restart(false, milliseconds(options_.gapMs));
                std::snprintf(note, sizeof note, "unit %u of the line leaves the bus and is put back in %u ms",
                              done_, options_.gapMs);
                d.HandlerNote(note);
                return;
            }
        }
        replugged_ = false;
        if (done_ >= options_.units) {
            phase_ = Phase::Empty;
            d.Restart(false, kLineEmpty);
            std::snprintf(note, sizeof note, "unit %u of the line leaves the bus; it was the last", done_);
            d.HandlerNote(note);
            return;
        }
        d.Restart(false, milliseconds(options_.gapMs));
        std::snprintf(note, sizeof note, "unit %u of the line leaves the bus; unit %u arrives in %u ms", done_,
                      done_ + 1, options_.gapMs);
        d.HandlerNote(note);
        NextIdentity(d);
    }

    // Unit done_ + 1: the first unit's identity with its identifier counted on.
    void NextIdentity(SimController& d) {
        DeviceState& s = d.State();
        s.uid = first_.uid;
        s.uid[kUidLength - 2] = static_cast<uint8_t>(first_.uid[kUidLength - 2] + (done_ >> 8));
        s.uid[kUidLength - 1] = static_cast<uint8_t>(first_.uid[kUidLength - 1] + done_);
        s.appMajor = first_.appMajor;
        s.appMinor = first_.appMinor;
        s.appPatch = first_.appPatch;
        s.inBootLoader = false;
    }

    const LineOptions options_;
    const DeviceState first_;
    Phase phase_ = Phase::Waiting;
    uint32_t polls_ = 0;
    uint32_t done_ = 0;
    uint32_t blocks_ = 0;
    bool replugged_ = false;
};

class LineModule : public SimModule {
public:
    const char* Name() const override { return "production line"; }

    void AddOptions(OptionSet& o) override {
        o.AddValue("line", "N",
                   "play a production line of N units: after its change each leaves the bus and the next "
                   "(another identifier, the first's version) arrives",
                   SetUnsigned(&options_.units, 1, kMaxUnits));
        o.AddValue("line-leave-polls", "N",
                   "line: a changed unit leaves after N identity polls in a row (default 10)",
                   SetUnsigned(&options_.leavePolls, 1, kMaxPolls));
        o.AddValue("line-gap-ms", "MS", "line: the bus stays empty this long between units (default 1500)",
                   SetUnsigned(&options_.gapMs, 0, kMaxMs));
        o.AddValue("line-replug", "N", "line: unit N is put back once after it left, before the next one",
                   SetUnsigned(&options_.replug, 1, kMaxUnits));
        o.AddValue("line-pull", "N", "line: unit N is pulled out in the middle of its firmware write",
                   SetUnsigned(&options_.pull, 1, kMaxUnits));
        o.AddValue("line-pull-after-blocks", "N", "line: ... after N block writes (default 30)",
                   SetUnsigned(&options_.pullAfterBlocks, 1, kMaxCount));
    }

    bool Install(SimController& c, std::string*) override {
        // First in the chain: it sees every transaction the device answers.
        if (options_.units) c.AddHandlerFirst(std::make_unique<LineHandler>(options_, c.State()));
        return true;
    }

private:
    LineOptions options_;
};

LineModule module;
ModuleRegistration registration(module);

}  // namespace

}  // namespace devsim
