// The simulated controller behind tarvel-devsim: one device on the bus with
// its identity, a chain of register handlers that answer transactions, the
// injected faults and the transcript. A transport (the TCP link service,
// the serial pty) cuts requests out of its byte stream, hands each to
// Transact() and sends the reply it gets back, if any.
//
// Handlers are asked in the order they were plugged in; the first that does
// not pass answers. The built-in commands (identify, read identifier) come
// last, so a plug-in can take them over (a boot loader answering identify
// differently, a device that ignores a command while busy).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace devsim {

constexpr size_t kMaxTransfer = 32;
constexpr size_t kIdentityLength = 10;
constexpr size_t kUidLength = 12;
constexpr uint8_t kCommandRegister = 0;
// Command codes written to register 0 (each followed by its complement).
constexpr uint8_t kCmdLeaveLoader = 0x01;
constexpr uint8_t kCmdEnterLoader = 0x02;
constexpr uint8_t kCmdIdentify = 0x04;
constexpr uint8_t kCmdReadUid = 0x05;
constexpr uint8_t kCmdCloseResource = 0x08;
// Byte 4 of the identity reply carries this instead of the major version
// while the boot loader runs.
constexpr uint8_t kBootLoaderMark = 31;
constexpr uint8_t kFlagAByte = 0x41;

// One register transaction as a transport hands it to the bus.
struct BusRequest {
    uint8_t address = 0;
    uint8_t reg = 0;
    bool write = false;
    uint8_t length = 0;                  // 1..32
    std::array<uint8_t, kMaxTransfer> data{};  // write: the bytes written
};

// What the device does with a transaction.
enum class Answer {
    kPass,    // not this handler's: ask the next one
    kReply,   // answered: a read filled its bytes, a write is acknowledged
    kSilent,  // taken, but the device does not answer (busy, refused)
};

// Why a transaction got no reply, for the transcript and the counters.
enum class Silence { kNone, kUnanswered, kDropped, kStopped, kOffBus, kRestarting, kOtherAddress };

// The device's identity and mode; handlers read and change it.
struct DeviceState {
    uint8_t busAddress = 31;
    uint8_t group = 0;
    uint8_t deviceType = 3;
    uint8_t loaderProtocol = 1;   // 0..63
    uint16_t hardwareVersion = 0x101;  // 12 bits
    uint8_t appMajor = 1, appMinor = 0, appPatch = 0;  // major 0..30
    uint8_t loaderMajor = 1, loaderMinor = 0;
    bool inBootLoader = false;
    bool flagA = false;
    // The application version from now on (major, minor, patch).
    void SetApp(const std::array<uint8_t, 3>& version) {
        appMajor = version[0];
        appMinor = version[1];
        appPatch = version[2];
    }
    std::array<uint8_t, kUidLength> uid{0x54, 0x56, 0x4C, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
};

// Device behaviours chosen on the command line that the built-in commands
// obey (faults of the transport and the bus are in FaultPlan).
struct CoreBehaviour {
    bool uidSilent = false;       // acknowledges 05 FA but never answers the read
    uint32_t toggleFlagAEvery = 0;  // flip flagA after every Nth identity reply
};

// Faults injected into every transport. 0 means off.
struct FaultPlan {
    uint32_t dropEvery = 0;      // every Nth reply is not sent
    uint32_t delayMs = 0;        // every reply is held back this long
    uint32_t stopAfter = 0;      // after N transactions nothing more is answered
    uint32_t stopAfterUidReads = 0;  // after answering N identifier reads nothing more is answered
    uint32_t leaveAfter = 0;     // after N transactions the device leaves the bus...
    uint32_t leaveForMs = 0;     // ...for this long, then answers again
    int64_t hangupAfter = -1;    // the transport closes each connection after N transactions (0: at once)
    // When a fault of a module has another controller take this one's
    // place (ReplaceByAnother): the silence before it answers, and its
    // identifier (none: this one's with every byte inverted).
    uint32_t swapSilenceMs = 1000;
    std::optional<std::array<uint8_t, kUidLength>> swapUid = std::nullopt;
};

struct Counters {
    uint64_t transactions = 0;
    uint64_t replies = 0;
    uint64_t dropped = 0;
    uint64_t unanswered = 0;  // every other transaction without a reply
    uint64_t commands = 0;
};

// What the transport does with one transaction.
struct Outcome {
    bool reply = false;
    std::vector<uint8_t> data;  // read reply: exactly the requested length
    std::chrono::milliseconds delay{0};  // hold the reply back this long
    Silence silence = Silence::kNone;
};

class SimController;

class RegisterHandler {
public:
    virtual ~RegisterHandler() = default;
    virtual const char* Name() const = 0;
    // A command on register 0 (the complement has been checked).
    virtual Answer OnCommand(SimController& /*device*/, uint8_t /*code*/) { return Answer::kPass; }
    // Any other write, including writes to register 0 that are not commands.
    virtual Answer OnWrite(SimController& /*device*/, uint8_t /*reg*/, std::span<const uint8_t> /*data*/) {
        return Answer::kPass;
    }
    // A read: fill out (its size is the requested length; it starts zeroed).
    virtual Answer OnRead(SimController& /*device*/, uint8_t /*reg*/, std::span<uint8_t> /*out*/) {
        return Answer::kPass;
    }
    // Another controller has taken this one's place (ReplaceByAnother): a
    // handler forgets what the first one was in the middle of and keeps
    // the first one's results (its store, its flash) as they are.
    virtual void OnReplaced(SimController& /*device*/) {}
};

class SimController {
public:
    SimController(DeviceState state, CoreBehaviour behaviour, FaultPlan faults);
    ~SimController();
    SimController(const SimController&) = delete;
    SimController& operator=(const SimController&) = delete;

    // Plugs a handler in after those already there (before the built-ins).
    void AddHandler(std::unique_ptr<RegisterHandler> handler);
    // Plugs a handler in before all others: one that watches every
    // transaction that reaches the device (and passes it on).
    void AddHandlerFirst(std::unique_ptr<RegisterHandler> handler);
    // Writes one line per transaction to path. false when it cannot be opened.
    bool OpenTrace(const std::string& path, std::string* error);

    // One transaction; thread-safe. Handlers run under the controller's lock.
    Outcome Transact(const BusRequest& request);
    // A free-form line in the transcript (connections, hang-ups), prefixed "# ".
    void Note(const std::string& text);

    // For handlers, inside Transact (under the lock).
    DeviceState& State() { return state_; }
    const CoreBehaviour& Behaviour() const { return behaviour_; }
    // The bytes the next reads of register 0 return (an identity reply, the
    // identifier, a boot loader's probe answer). Empty: those reads go unanswered.
    void SetCommandReply(std::span<const uint8_t> bytes);
    void ClearCommandReply() { commandReply_.clear(); }
    // The device restarts (into its boot loader or its application) and
    // answers nothing for `quiet`.
    void Restart(bool intoBootLoader, std::chrono::milliseconds quiet);
    // A fault: the controller is taken off the bus and, after the swap
    // silence, another one of the same model answers in its place: the
    // swap identifier, the application version the first had at the start,
    // in its boot loader or its application. Every handler hears of it.
    void ReplaceByAnother(bool inBootLoader);
    // Another controller answers since ReplaceByAnother.
    bool Replaced() const { return replaced_; }
    // The built-in identifier read calls this once per answered read.
    void CountUidRead();
    // The 10-byte identity reply for the current state.
    std::array<uint8_t, kIdentityLength> IdentityReply() const;
    // A transcript line from a handler (inside Transact, under the lock).
    void HandlerNote(const std::string& text) { NoteLocked(text); }

    // Outside Transact.
    const FaultPlan& Faults() const { return faults_; }
    Counters CountersNow() const;

private:
    class Builtins;
    using Clock = std::chrono::steady_clock;

    Silence BusSilence(const BusRequest& request, Clock::time_point now);
    Answer Dispatch(const BusRequest& request, std::span<uint8_t> out);
    Answer ReadCommandRegister(std::span<uint8_t> out);
    void TraceLine(const BusRequest& request, const Outcome& outcome);
    void NoteLocked(const std::string& text);

    mutable std::mutex mutex_;
    DeviceState state_;
    const DeviceState initial_;
    bool replaced_ = false;
    CoreBehaviour behaviour_;
    FaultPlan faults_;
    Counters counters_;
    std::vector<std::unique_ptr<RegisterHandler>> handlers_;
    std::unique_ptr<RegisterHandler> builtins_;
    std::vector<uint8_t> commandReply_;
    uint64_t repliesDue_ = 0;  // replies the device meant to send, for dropEvery
    Clock::time_point start_ = Clock::now();
    Clock::time_point quietUntil_{};
    Clock::time_point backOnBus_{};
    uint64_t uidReads_ = 0;
    bool silenced_ = false;  // stopAfterUidReads reached
    bool leftBus_ = false;
    bool backNoted_ = false;
    std::FILE* trace_ = nullptr;
};

// Text of a transcript line's outcome ("ack", "no reply (dropped)", ...).
const char* SilenceText(Silence silence);
// An identifier as 24 lowercase hexadecimal digits.
std::string UidText(const std::array<uint8_t, kUidLength>& uid);

}  // namespace devsim
