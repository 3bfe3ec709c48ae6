// One firmware change at a time, from the user's choice to its result: the
// checks before the question, the question, the package request and its
// checks, the firmware write and the resource write, the check that the
// controller on the bus is still the one the change is for, the result and
// its record. It owns the change's state; it shows nothing itself but
// reports typed events (refused, asked, a stage begins, progress, ended
// with its result and message) to its listeners. The main window turns
// them into window operations; tarvel-cli listens to them as well.
//
// Threads: a change starts on the window's thread (or tarvel-cli's), the
// package answer arrives on the client's dispatch thread, the stages'
// reports on the poll thread and the resource workers' threads. Every
// event is delivered on the thread that caused it, with no lock of the
// session held; a listener that blocks (a modal message) holds up that
// thread, as the window's own reactions always have.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/change_record.h"
#include "app/change_result.h"
#include "app/cloud_access.h"
#include "app/window_ops.h"
#include "device/device_resource.h"
#include "device/device_turbine.h"
#include "link/device_base.h"
#include "package/package_file.h"

// A message the change shows: its stable code, its text in the user's
// language, its icon.
struct ChangeMessage {
    std::string code;
    std::string text;
    MessageIcon icon = MessageIcon::Information;
};

struct ChangeEvent {
    enum class Kind {
        Refused,      // no change begins: no adapter, no device, a package file for another controller
        Asked,        // the question was answered (`answer`; `upgrade` its direction, `message.text` it)
        StageBegins,  // the firmware write (`range` of the bar: 100 or 200) or the resource write begins
        Progress,     // `position` of the bar, `percent` of the stage (the firmware's last may pass 100)
        Ended,        // the change ended: `result`, and `message` unless it ends unseen
    };
    Kind kind = Kind::Progress;
    ChangeStage stage = ChangeStage::Package;
    bool answer = false;
    bool upgrade = true;
    int range = 0;
    int position = 0;
    int percent = 0;
    ChangeMessage message;
    ChangeResult result;
};

class ChangeListener {
public:
    virtual ~ChangeListener() = default;
    virtual void OnChangeEvent(const ChangeEvent& event) = 0;
};

// What a change is for: the controller it was asked for and the build
// chosen, as the catalogue lists it (or as a package file names itself).
struct ChangeTarget {
    DeviceIdentity controller;
    ChangeVersion version;
    // The image sizes the package must have (the catalogue entry's).
    bool sizesKnown = false;
    uint32_t firmwareSize = 0;
    uint32_t resourceSize = 0;
};

// How long the check at the end of a stage waits for the controller to
// answer: a type-3 controller restarts after its closing command, and the
// application just started may miss a poll or two.
struct ChangeTiming {
    uint32_t confirmAttempts = 5;
    std::chrono::milliseconds confirmPause{200};
};

class CChangeSession {
public:
    struct Workers {
        CDeviceBase& device;
        CDeviceResource& resource;
        CDeviceTurbine& turbine;
        CloudAccess& cloud;
    };
    // `ask` puts a question to the user: true for OK.
    using Question = std::function<bool(const std::string& text)>;

    CChangeSession(Workers workers, Question ask);
    CChangeSession(const CChangeSession&) = delete;
    CChangeSession& operator=(const CChangeSession&) = delete;

    void SetHistorySink(HistorySink* sink) { history_.SetSink(sink); }
    // Listeners are told in the order they were added; all are added before
    // the first change and outlive the session.
    void AddListener(ChangeListener* listener);
    ChangeTiming timing;

    // The user chose the build `entry` of the catalogue: the adapter and
    // device checks, the question, then the package request. `source`
    // names the service in the history ("service HOST:PORT").
    void Request(const FirmwareRow& entry, const std::string& source);
    // A package file that has been read and verified: the same checks, its
    // device type and hardware version against the controller's (a
    // mismatch is refused, and nothing reaches the controller), the question
    // from the file's version, then the same write. `source` names the file
    // ("file PATH sha256:HEX").
    void Install(const PackageContents& package, const std::string& source);
    // A package file refused before a change could begin (it did not read).
    void RecordRefusedFile(const std::string& source, const std::string& message);

    // The answer to the package request (client event 210 or 211), on the
    // client's dispatch thread.
    void OnPackage(uint32_t result);
    // The device base's and the workers' reports of the stages: 3, 4, 5,
    // 402 to 404, 503 to 505. Every other code is ignored.
    void OnDeviceEvent(int32_t code, int32_t value);
    // The window closed, or the program was told to end: a change still
    // open is recorded as abandoned, with the message shown for it (none
    // when the window just closed). Cut in its resource write, its
    // `versionAfter` is the version verified at the end of the firmware.
    void Close(const std::string& shown = "");

    // True from the start of a firmware write until its change has ended
    // (both stages): closing the window then cuts a write.
    bool Running() const;
    // The stage a running change is in (Firmware when none runs).
    ChangeStage Stage() const;
    // The direction of the last question: true for an upgrade.
    bool Upgrading() const { return upgrading_ != 0; }
    void SetUpgrading(bool upgrade) { upgrading_ = upgrade ? 1 : 0; }
    // The result of the last change that ended (serial 0: none yet).
    ChangeResult LastResult() const;

private:
    // The change between its package and its end.
    struct Active {
        bool valid = false;
        bool writing = false;  // the firmware write has begun
        ChangeStage stage = ChangeStage::Firmware;
        bool hasTarget = false;
        ChangeTarget target;
        // The controller written into: the target's, or for a write this
        // session did not ask for, the one there when it began.
        DeviceIdentity bound;
        // Copied when the package is accepted: a later answer replaces the
        // client's package, not the image of the change under way.
        std::vector<uint8_t> resource;
        // What the controller ran when the firmware stage ended well.
        ChangeVersion verified;
    };
    // How the controller on the bus compares with the one a change is for.
    enum class Verdict { Same, NotIdentified, InBootLoader, Other, OtherVersion };
    // When another controller answered, for its message.
    enum class When { AfterFirmware, DuringFirmware, DuringResource, AfterResource };

    void Emit(const ChangeEvent& event);
    void EmitStage(ChangeEvent::Kind kind, ChangeStage stage, int range, int position, int percent);
    void Refuse(const char* code, const std::string& text, MessageIcon icon);
    bool ReadyForChange();
    bool Confirm(int major, int minor, int patch);
    ChangeStart StartOf(const ChangeVersion& version, const std::string& source) const;
    // The adapter a record names: where the current link's adapter is, else
    // the selector of the settings; none without either.
    std::optional<std::string> AdapterUsed() const;

    int BeginWrite(const ChangeTarget& target, const uint8_t* firmware, uint32_t firmwareLength,
                   const uint8_t* resource, uint32_t resourceLength);
    std::string PackageProblem(const ChangeTarget& target, const uint8_t* firmware, uint32_t firmwareLength,
                               uint32_t resourceLength) const;

    void FirmwareBegins();
    void FirmwareEnds(int32_t value);
    bool StartResource(const Active& change);
    void ResourceBegins();
    void ResourceEnds(int32_t value, WorkerEnd why);
    void Progress(ChangeStage stage, int position, int percent);

    // The one same-controller rule, applied at the end of every stage: the
    // controller is read again now, and must be the bound one, run its
    // application and, when it is known, the version written.
    Verdict CheckController(const Active& change) const;
    // The version the bound controller runs now, by the identity kept;
    // unknown for another controller, or one in its boot loader.
    ChangeVersion SeenVersion(const Active& change) const;
    void End(ChangeOutcome outcome, ChangeStage stage, const Active& change, When when = When::AfterFirmware,
             const std::string& text = "");
    // A change that ends unseen (the device went away before its write).
    void EndUnseen();
    ChangeMessage MessageOf(ChangeOutcome outcome, When when, const ChangeVersion& written,
                            const ChangeVersion& seen, const std::string& text) const;
    // What happened at a failed end and what to do, in the user's language.
    std::string EndingLine(ChangeOutcome outcome, When when, const ChangeVersion& written,
                           const ChangeVersion& seen) const;
    Active Current() const;

    CDeviceBase& device_;
    CDeviceResource& resource_;
    CDeviceTurbine& turbine_;
    CloudAccess& cloud_;
    Question ask_;
    // Part of the main window's state in the Parts: the direction of the
    // last confirmed question, which the result's message uses.
    std::atomic<int> upgrading_{0};
    std::vector<ChangeListener*> listeners_;
    ChangeRecorder history_;

    // Guards the request, the change and the last result.
    mutable std::mutex lock_;
    // The request whose package is awaited; consumed by its first answer.
    std::optional<ChangeTarget> requested_;
    bool requestAnswered_ = false;
    Active active_;
    ChangeResult lastResult_;
};
