#include "sim/devsim/sim_controller.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace devsim {

// The commands every controller answers: identify and read identifier.
class SimController::Builtins : public RegisterHandler {
public:
    const char* Name() const override { return "core"; }

    Answer OnCommand(SimController& device, uint8_t code) override {
        // Lets OnRead tell identifier reads from other reads of register 0. A command answered by
        // a plugged-in handler does not get here and leaves the old code in place.
        lastCommand_ = code;
        switch (code) {
            case kCmdIdentify: {
                const auto reply = device.IdentityReply();
                device.SetCommandReply(reply);
                // The reply is already stored, so a flip shows from the next identify on: with 3,
                // the first three replies carry the old flag and the fourth the new one. Testing
                // for 0 first also avoids a modulo by zero.
                const uint32_t every = device.Behaviour().toggleFlagAEvery;
                if (every != 0 && ++identities_ % every == 0) device.State().flagA = !device.State().flagA;
                return Answer::kReply;
            }
            case kCmdReadUid:
                // Without the clear, the next read would return bytes left by an earlier command,
                // such as an identity reply.
                if (device.Behaviour().uidSilent)
                    device.ClearCommandReply();
                else
                    device.SetCommandReply(device.State().uid);
                return Answer::kReply;
            default:
                // A command nobody knows is still a register write the bus
                // accepted; it simply has no effect.
                return Answer::kReply;
        }
    }

    Answer OnRead(SimController& device, uint8_t reg, std::span<uint8_t> out) override {
        if (reg != kCommandRegister) return Answer::kPass;
        const Answer a = device.ReadCommandRegister(out);
        if (a == Answer::kReply && lastCommand_ == kCmdReadUid) device.CountUidRead();
        return a;
    }

private:
    uint64_t identities_ = 0;
    uint8_t lastCommand_ = 0;
};

SimController::SimController(DeviceState state, CoreBehaviour behaviour, FaultPlan faults)
    : state_(state), initial_(state), behaviour_(behaviour), faults_(faults), builtins_(std::make_unique<Builtins>()) {}

SimController::~SimController() {
    // Closed without the lock, so no other thread may still be using the controller.
    if (trace_) std::fclose(trace_);
}

void SimController::AddHandler(std::unique_ptr<RegisterHandler> handler) {
    std::lock_guard lock(mutex_);
    handlers_.push_back(std::move(handler));
}

void SimController::AddHandlerFirst(std::unique_ptr<RegisterHandler> handler) {
    std::lock_guard lock(mutex_);
    // Of two handlers added this way, the later one is asked first.
    handlers_.insert(handlers_.begin(), std::move(handler));
}

bool SimController::OpenTrace(const std::string& path, std::string* error) {
    // Opened before the old trace is closed, so a failure leaves the current trace running.
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        *error = "cannot open trace file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::lock_guard lock(mutex_);
    if (trace_) std::fclose(trace_);
    trace_ = f;
    return true;
}

// Copies the bytes, so the caller may pass a local array. They stay until replaced or cleared, and
// repeated reads return the same reply.
void SimController::SetCommandReply(std::span<const uint8_t> bytes) { commandReply_.assign(bytes.begin(), bytes.end()); }

void SimController::Restart(bool intoBootLoader, std::chrono::milliseconds quiet) {
    state_.inBootLoader = intoBootLoader;
    commandReply_.clear();
    // BusSilence() has already passed the transaction that triggers the restart, so that one can
    // still be answered; the quiet time affects those after it.
    quietUntil_ = Clock::now() + quiet;
}

void SimController::ReplaceByAnother(bool inBootLoader) {
    std::array<uint8_t, kUidLength> uid = state_.uid;
    for (uint8_t& b : uid) b = static_cast<uint8_t>(~b);
    state_.uid = faults_.swapUid.value_or(uid);
    state_.SetApp({initial_.appMajor, initial_.appMinor, initial_.appPatch});
    Restart(inBootLoader, std::chrono::milliseconds(faults_.swapSilenceMs));
    replaced_ = true;
    char note[200];
    std::snprintf(note, sizeof note,
                  "another controller answers in place of this one in %u ms (fault): identifier %s, %s",
                  unsigned(faults_.swapSilenceMs), UidText(state_.uid).c_str(),
                  inBootLoader ? "in its boot loader" : "in its application");
    NoteLocked(note);
    for (auto& h : handlers_) h->OnReplaced(*this);
}

std::array<uint8_t, kIdentityLength> SimController::IdentityReply() const {
    const DeviceState& s = state_;
    const uint16_t hw = s.hardwareVersion & 0x0FFF;
    std::array<uint8_t, kIdentityLength> r{};
    r[0] = s.group;
    r[1] = s.deviceType;
    // The 12-bit hardware version is spread over bytes 2 to 4 as 2, 8 and 2 bits. With the default
    // state (0x101, protocol 1, application major 1) these bytes are 04 40 41.
    r[2] = static_cast<uint8_t>(((s.loaderProtocol & 0x3F) << 2) | ((hw >> 10) & 0x03));
    r[3] = static_cast<uint8_t>((hw >> 2) & 0xFF);
    // The major version has five bits and shares them with the mark 31, which is why an
    // application major must stay at 30 or below.
    const uint8_t low = s.inBootLoader ? kBootLoaderMark : static_cast<uint8_t>(s.appMajor & 0x1F);
    r[4] = static_cast<uint8_t>(((hw & 0x03) << 6) | low);
    r[5] = s.inBootLoader ? s.loaderMajor : s.appMinor;
    r[6] = s.inBootLoader ? s.loaderMinor : s.appPatch;
    r[9] = s.flagA ? kFlagAByte : 0x00;
    return r;
}

void SimController::CountUidRead() {
    // Runs after the read has been filled, so the read that reaches the limit is not silenced
    // itself. Testing silenced_ keeps the note to a single line.
    if (faults_.stopAfterUidReads != 0 && ++uidReads_ >= faults_.stopAfterUidReads && !silenced_) {
        silenced_ = true;
        NoteLocked("stops answering after this identifier read (fault)");
    }
}

Counters SimController::CountersNow() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

// The order of the checks picks the reason reported when several apply. The count already includes
// this transaction, whatever its address: stopAfter 5 lets five pass and silences the sixth.
Silence SimController::BusSilence(const BusRequest& request, Clock::time_point now) {
    const uint64_t n = counters_.transactions;
    if (faults_.stopAfter != 0 && n > faults_.stopAfter) return Silence::kStopped;
    if (silenced_) return Silence::kStopped;
    // The absence starts with the first transaction past the limit: with leaveAfter 3 and
    // leaveForMs 200, the fourth opens a 200 ms window. leftBus_ is not reset, so this happens
    // once, and the return is noted only when a later transaction arrives.
    if (faults_.leaveAfter != 0 && n > faults_.leaveAfter) {
        if (!leftBus_) {
            leftBus_ = true;
            backOnBus_ = now + std::chrono::milliseconds(faults_.leaveForMs);
            NoteLocked("device leaves the bus");
        }
        if (now < backOnBus_) return Silence::kOffBus;
        if (!backNoted_) {
            backNoted_ = true;
            NoteLocked("device back on the bus");
        }
    }
    if (request.address != state_.busAddress) return Silence::kOtherAddress;
    if (now < quietUntil_) return Silence::kRestarting;
    return Silence::kNone;
}

Answer SimController::ReadCommandRegister(std::span<uint8_t> out) {
    if (commandReply_.empty()) return Answer::kSilent;
    // A read longer than the reply keeps the zeros already in out: 12 bytes read after a 10-byte
    // identity end in two zeros.
    std::memcpy(out.data(), commandReply_.data(), std::min(out.size(), commandReply_.size()));
    return Answer::kReply;
}

Answer SimController::Dispatch(const BusRequest& request, std::span<uint8_t> out) {
    const std::span<const uint8_t> data(request.data.data(), request.write ? request.length : 0);
    // Identify is 04 FB, for example. The cast is needed because ~ works on int, and the negative
    // result would never equal a byte.
    const bool command = request.write && request.reg == kCommandRegister && request.length == 2 &&
                         request.data[1] == static_cast<uint8_t>(~request.data[0]);
    if (command) ++counters_.commands;
    auto ask = [&](RegisterHandler& h) {
        if (command) return h.OnCommand(*this, request.data[0]);
        if (request.write) return h.OnWrite(*this, request.reg, data);
        return h.OnRead(*this, request.reg, out);
    };
    for (auto& h : handlers_) {
        // kSilent ends the search just as kReply does.
        const Answer a = ask(*h);
        if (a != Answer::kPass) return a;
    }
    const Answer a = ask(*builtins_);
    // A register no handler knows stays silent, as on a real bus.
    return a == Answer::kPass ? Answer::kSilent : a;
}

Outcome SimController::Transact(const BusRequest& request) {
    std::lock_guard lock(mutex_);
    ++counters_.transactions;
    Outcome outcome;
    const auto now = Clock::now();
    outcome.silence = BusSilence(request, now);
    if (outcome.silence == Silence::kNone) {
        std::vector<uint8_t> out(request.write ? 0 : std::min<size_t>(request.length, kMaxTransfer), 0);
        const Answer a = Dispatch(request, out);
        // repliesDue_ counts only transactions a handler answered, so dropEvery 3 loses the third
        // and sixth of those, however many silent ones lie between. A dropped command has still
        // taken effect.
        if (a != Answer::kReply) {
            outcome.silence = Silence::kUnanswered;
        } else if (faults_.dropEvery != 0 && ++repliesDue_ % faults_.dropEvery == 0) {
            outcome.silence = Silence::kDropped;
        } else {
            outcome.reply = true;
            outcome.data = std::move(out);
            outcome.delay = std::chrono::milliseconds(faults_.delayMs);
        }
    }
    // One of these three counters grows per transaction, so together they add up to transactions.
    if (outcome.reply)
        ++counters_.replies;
    else if (outcome.silence == Silence::kDropped)
        ++counters_.dropped;
    else
        ++counters_.unanswered;
    TraceLine(request, outcome);
    return outcome;
}

const char* SilenceText(Silence silence) {
    switch (silence) {
        case Silence::kNone: return "reply";
        case Silence::kUnanswered: return "no reply (unanswered)";
        case Silence::kDropped: return "no reply (dropped)";
        case Silence::kStopped: return "no reply (stopped)";
        case Silence::kOffBus: return "no reply (off the bus)";
        case Silence::kRestarting: return "no reply (restarting)";
        case Silence::kOtherAddress: return "no reply (no device at this address)";
    }
    return "?";
}

std::string UidText(const std::array<uint8_t, kUidLength>& uid) {
    char text[2 * kUidLength + 1] = {};
    for (size_t i = 0; i < kUidLength; ++i) std::snprintf(text + 2 * i, 3, "%02x", uid[i]);
    return text;
}

namespace {
void PutBytes(std::FILE* f, const uint8_t* p, size_t n) {
    std::fputc('[', f);
    for (size_t i = 0; i < n; ++i) std::fprintf(f, i ? " %02X" : "%02X", p[i]);
    std::fputc(']', f);
}
}  // namespace

// Needs the lock held, so that the transaction number printed belongs to this request.
void SimController::TraceLine(const BusRequest& r, const Outcome& o) {
    if (!trace_) return;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
    std::fprintf(trace_, "%06" PRIu64 " %10.3f ms %c a=%u r=%u n=%u", counters_.transactions, ms, r.write ? 'W' : 'R',
                 r.address, r.reg, r.length);
    if (r.write) {
        std::fputc(' ', trace_);
        PutBytes(trace_, r.data.data(), r.length);
    }
    std::fputs(" -> ", trace_);
    if (o.reply && r.write)
        std::fputs("ack", trace_);
    else if (o.reply)
        PutBytes(trace_, o.data.data(), o.data.size());
    else
        std::fputs(SilenceText(o.silence), trace_);
    if (o.reply && o.delay.count() > 0) std::fprintf(trace_, " after %lld ms", static_cast<long long>(o.delay.count()));
    std::fputc('\n', trace_);
    // Flushing each line keeps the transcript current if the process ends abruptly.
    std::fflush(trace_);
}

void SimController::Note(const std::string& text) {
    std::lock_guard lock(mutex_);
    NoteLocked(text);
}

void SimController::NoteLocked(const std::string& text) {
    if (!trace_) return;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
    std::fprintf(trace_, "# %10.3f ms %s\n", ms, text.c_str());
    std::fflush(trace_);
}

}  // namespace devsim
