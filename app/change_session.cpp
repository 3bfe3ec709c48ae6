// The change's flow: the checks and the question, the package, the two
// stages and the check at the end of each. Its end (the result, its
// message and its record) is in change_end.cpp.
#include "app/change_session.h"

#include <cstdio>

#include "app/ui_texts.h"
#include "device/cm_device.h"
#include "support/cm_retry.h"
#include "support/log.h"

namespace {

// Progress bar ranges: stage one alone, or stage one and the resource write.
constexpr int kRangeOneStage = 100;
constexpr int kRangeTwoStages = 200;

ChangeVersion VersionOf(int major, int minor, int patch) {
    ChangeVersion v;
    v.known = true;
    v.major = static_cast<uint8_t>(major);
    v.minor = static_cast<uint8_t>(minor);
    v.patch = static_cast<uint8_t>(patch);
    return v;
}

uint32_t VersionNumber(int major, int minor, int patch) {
    return static_cast<uint32_t>(major & 0xFF) << 16 | static_cast<uint32_t>(minor & 0xFF) << 8 |
           static_cast<uint32_t>(patch & 0xFF);
}

}  // namespace

CChangeSession::CChangeSession(Workers workers, Question ask)
    : device_(workers.device), resource_(workers.resource), turbine_(workers.turbine), cloud_(workers.cloud),
      ask_(std::move(ask)) {}

void CChangeSession::AddListener(ChangeListener* listener) { listeners_.push_back(listener); }

void CChangeSession::Emit(const ChangeEvent& event) {
    for (ChangeListener* listener : listeners_) listener->OnChangeEvent(event);
}

void CChangeSession::EmitStage(ChangeEvent::Kind kind, ChangeStage stage, int range, int position, int percent) {
    ChangeEvent e;
    e.kind = kind;
    e.stage = stage;
    e.range = range;
    e.position = position;
    e.percent = percent;
    Emit(e);
}

void CChangeSession::Refuse(const char* code, const std::string& text, MessageIcon icon) {
    ChangeEvent e;
    e.kind = ChangeEvent::Kind::Refused;
    e.message = {code, text, icon};
    Emit(e);
}

// --- Before the question -------------------------------------------------------

bool CChangeSession::ReadyForChange() {
    if (!device_.linkUp) {
        Refuse(MessageCode(MessageId::NoAdapter), MessageText(MessageId::NoAdapter), MessageIcon::Warning);
        return false;
    }
    if (!device_.deviceOnline) {
        Refuse(MessageCode(MessageId::NoDevice), MessageText(MessageId::NoDevice), MessageIcon::Warning);
        return false;
    }
    return true;
}

// Asks whether to upgrade or downgrade to major.minor.patch; the direction
// is kept for the final message.
bool CChangeSession::Confirm(int major, int minor, int patch) {
    const DeviceIdentity now = device_.Identity();
    const uint32_t target = VersionNumber(major, minor, patch);
    const uint32_t current = VersionNumber(now.versionMajor, now.versionMinor, now.versionPatch);
    const bool upgrade = target >= current || now.inBootLoader;
    upgrading_ = upgrade ? 1 : 0;
    ChangeEvent e;
    e.kind = ChangeEvent::Kind::Asked;
    e.upgrade = upgrade;
    e.message.text = ConfirmText(upgrade, major, minor, patch);
    e.message.code = upgrade ? "confirm-upgrade" : "confirm-downgrade";
    e.answer = ask_(e.message.text);
    Emit(e);
    return e.answer;
}

ChangeStart CChangeSession::StartOf(const ChangeVersion& version, const std::string& source) const {
    const DeviceIdentity now = device_.Identity();
    ChangeStart s;
    s.deviceType = now.deviceType;
    s.hardwareVersion = now.hardwareVersion;
    s.uid = now.UidHex();
    s.model = RecordOf(now).GetModelName();
    if (!now.inBootLoader) s.versionBefore = VersionOf(now.versionMajor, now.versionMinor, now.versionPatch).Text();
    if (version.known) s.version = version.Text();
    s.source = source;
    s.adapter = AdapterUsed();
    return s;
}

std::optional<std::string> CChangeSession::AdapterUsed() const {
    const AdapterPlace place = device_.CurrentAdapter();
    if (!place.node.empty()) return place.Name();
    // No link up: the adapter chosen, which the change was meant for.
    if (!device_.AdapterSelectorText().empty()) return device_.AdapterSelectorText();
    return std::nullopt;
}

void CChangeSession::Request(const FirmwareRow& entry, const std::string& source) {
    if (!ReadyForChange()) return;
    if (!Confirm(entry.major, entry.minor, entry.patch)) return;
    ChangeTarget asked;
    asked.controller = device_.Identity();
    asked.version = VersionOf(entry.major, entry.minor, entry.patch);
    asked.sizesKnown = true;
    asked.firmwareSize = entry.firmwareSize;
    asked.resourceSize = entry.resourceSize;
    history_.Begin(StartOf(asked.version, source));
    {
        std::lock_guard hold(lock_);
        requested_ = asked;
    }
    cloud_.RequestFirmware(asked.controller.uid.data(), entry.major, entry.minor, entry.patch);
}

void CChangeSession::Install(const PackageContents& package, const std::string& source) {
    if (!ReadyForChange()) return;
    const PackageManifest& m = package.manifest;
    ChangeTarget target;
    target.controller = device_.Identity();
    target.version = VersionOf(m.major, m.minor, m.patch);
    // A build for another controller never reaches this one: refused before
    // the question, so that nothing at all is sent to it.
    const DeviceIdentity& now = target.controller;
    if (m.deviceType != now.deviceType || m.hardwareVersion != now.hardwareVersion) {
        const std::string text =
            PackageMismatchText(m.deviceType, m.hardwareVersion, now.deviceType, now.hardwareVersion);
        history_.Refused(StartOf(target.version, source), text);
        Refuse("package-other-controller", text, MessageIcon::Warning);
        return;
    }
    if (!Confirm(m.major, m.minor, m.patch)) return;
    history_.Begin(StartOf(target.version, source));
    // The file names its own version: the controller must report it after
    // the write. A service request still awaited is superseded.
    {
        std::lock_guard hold(lock_);
        if (requested_) requestAnswered_ = true;
        requested_.reset();
    }
    // Refused by the device base only when the device went in the meantime:
    // the change ends with the failed message (a file has no later answer
    // to wait for).
    Active none;
    none.hasTarget = true;
    none.target = target;
    if (BeginWrite(target, package.firmware.data(), static_cast<uint32_t>(package.firmware.size()),
                   package.resource.data(), static_cast<uint32_t>(package.resource.size())) == 0)
        End(ChangeOutcome::FirmwareFailed, ChangeStage::Package, none, When::AfterFirmware,
            FailedWithLine(Upgrading(), MessageText(MessageId::NothingChanged)));
}

void CChangeSession::RecordRefusedFile(const std::string& source, const std::string& message) {
    ChangeStart start;
    if (device_.linkUp && device_.deviceOnline) start = StartOf({}, source);
    start.source = source;
    start.adapter = AdapterUsed();
    history_.Refused(start, message);
}

// --- The package -------------------------------------------------------------

void CChangeSession::OnPackage(uint32_t result) {
    std::optional<ChangeTarget> target;
    bool answeredBefore = false;
    {
        // The request is consumed by its first answer: a late or repeated
        // answer starts no second write without a question.
        std::lock_guard hold(lock_);
        target.swap(requested_);
        answeredBefore = requestAnswered_;
        if (target) requestAnswered_ = true;
    }
    // Nobody waits for this answer: it warns of nothing and starts nothing.
    if (!target) {
        Log(LogLevel::Info, "change", "a package answer with no request waiting is not written%s",
            answeredBefore ? " (its request was answered already)" : "");
        return;
    }
    Active change;
    change.hasTarget = true;
    change.target = *target;
    change.bound = target->controller;
    if (result != 0) {
        End(ChangeOutcome::NoPackage, ChangeStage::Package, change);
        return;
    }
    // The device is gone: the write would be refused; nothing is shown.
    if (!device_.linkUp || !device_.deviceOnline) {
        EndUnseen();
        return;
    }
    // A package for a controller that has since been swapped for another
    // must not be written into the new one.
    if (!device_.Identity().SameController(target->controller)) {
        End(ChangeOutcome::NoPackage, ChangeStage::Package, change);
        return;
    }
    // The client's dispatch thread, right after the package event: no other
    // decoder runs, so the images are read without their lock.
    const int accepted = cloud_.WithPackageImages(
        [&](const uint8_t* firmware, uint32_t firmwareLength, const uint8_t* resource, uint32_t resourceLength) {
            return BeginWrite(*target, firmware, firmwareLength, resource, resourceLength);
        });
    // Refused by the device base (the device went away): nothing is shown.
    if (accepted == 0) EndUnseen();
}

std::string CChangeSession::PackageProblem(const ChangeTarget& target, const uint8_t* firmware,
                                           uint32_t firmwareLength, uint32_t resourceLength) const {
    if (!firmware || firmwareLength == 0) return PackageEmptyText();
    // The catalogue entry says what the build is: a package of other sizes
    // (a stream that unpacked to something else, an answer for another
    // build) is not it.
    if (target.sizesKnown && (firmwareLength != target.firmwareSize || resourceLength != target.resourceSize))
        return PackageSizeText(firmwareLength, target.firmwareSize, resourceLength, target.resourceSize);
    // The resource writers address 24 bits (type 3) and 16 bits (type 6): a
    // larger image cannot go in, and the firmware is not written for it. The
    // simple loader's 65536 blocks are checked once its scheme is known
    // (a paged loader takes more); it is left again when refused then.
    if (resourceLength && resource_.IsReady() && resourceLength > CDeviceResource::kMaxImageLength)
        return ResourceTooLargeText(resourceLength, CDeviceResource::kMaxImageLength);
    if (resourceLength && turbine_.IsReady() && resourceLength > CDeviceTurbine::kMaxImageLength)
        return ResourceTooLargeText(resourceLength, CDeviceTurbine::kMaxImageLength);
    return "";
}

// Hands the firmware image to the device base, the resource image kept for
// stage two: 1 when requested; 0 when the device base refused it (the
// device went away); -1 when the package failed its checks (the change has
// ended with the reason).
int CChangeSession::BeginWrite(const ChangeTarget& target, const uint8_t* firmware, uint32_t firmwareLength,
                               const uint8_t* resource, uint32_t resourceLength) {
    // The package is checked before the controller is touched: one that
    // fails never sends it into its boot loader.
    if (const std::string problem = PackageProblem(target, firmware, firmwareLength, resourceLength);
        !problem.empty()) {
        Log(LogLevel::Info, "change", "package refused before the write: %s", problem.c_str());
        Active change;
        change.hasTarget = true;
        change.target = target;
        End(ChangeOutcome::PackageRefused, ChangeStage::Package, change, When::AfterFirmware, problem);
        return -1;
    }
    {
        std::lock_guard hold(lock_);
        active_ = {};
        active_.valid = true;
        active_.hasTarget = true;
        active_.target = target;
        active_.bound = target.controller;
        if (resource && resourceLength) active_.resource.assign(resource, resource + resourceLength);
    }
    // The change is in the history before anything is written: a program
    // killed during the write still leaves its record.
    history_.WriteBegins();
    // Refused (device gone, empty image): nothing happens and nothing is shown.
    if (device_.RequestFirmwareWrite(firmwareLength, firmware)) return 1;
    std::lock_guard hold(lock_);
    active_ = {};
    return 0;
}

// --- The stages ----------------------------------------------------------------

void CChangeSession::OnDeviceEvent(int32_t code, int32_t value) {
    switch (code) {
        case NotifyWriteBegin: FirmwareBegins(); break;
        case NotifyWriteProgress: Progress(ChangeStage::Firmware, value, value); break;
        case NotifyWriteEnd: FirmwareEnds(value); break;
        case NotifyResourceBegin:
        case NotifyTurbineWriteBegin: ResourceBegins(); break;
        case NotifyResourceProgress:
        case NotifyTurbineWriteProgress: Progress(ChangeStage::Resource, kRangeOneStage + value, value); break;
        case NotifyResourceEnd: ResourceEnds(value, resource_.LastEnd()); break;
        case NotifyTurbineWriteEnd: ResourceEnds(value, turbine_.LastEnd()); break;
        default: break;
    }
}

void CChangeSession::Progress(ChangeStage stage, int position, int percent) {
    EmitStage(ChangeEvent::Kind::Progress, stage, 0, position, percent);
}

void CChangeSession::FirmwareBegins() {
    size_t resourceLength = 0;
    {
        std::lock_guard hold(lock_);
        // A write this session did not ask for (none is waiting): it takes
        // the client's resource image as the change, and the controller
        // there now as the one written into.
        if (!active_.valid) {
            active_ = {};
            active_.valid = true;
            active_.bound = device_.Identity();
            cloud_.WithResourceImage([this](const uint8_t* data, uint32_t length) {
                if (data && length) active_.resource.assign(data, data + length);
                return 1;
            });
        }
        active_.writing = true;
        active_.stage = ChangeStage::Firmware;
        resourceLength = active_.resource.size();
    }
    const bool twoStages = resourceLength != 0 && (resource_.IsReady() || turbine_.IsReady());
    EmitStage(ChangeEvent::Kind::StageBegins, ChangeStage::Firmware, twoStages ? kRangeTwoStages : kRangeOneStage, 0,
              0);
}

namespace {

// What a failed firmware write means for the change. A failure with no
// write on record (serial 0) is the plain failure.
ChangeOutcome OutcomeOfWrite(const FirmwareWriteReport& report) {
    if (report.serial == 0) return ChangeOutcome::FirmwareFailed;
    switch (report.end) {
        case FirmwareWriteEnd::NothingToWrite:
        case FirmwareWriteEnd::NotEntered: return ChangeOutcome::NothingChanged;
        case FirmwareWriteEnd::Refused:
            // A controller this write put into its loader and could not send
            // back keeps its application, but stays there.
            if (report.leftAgain) return ChangeOutcome::LoaderRefused;
            return report.entered ? ChangeOutcome::FirmwareFailed : ChangeOutcome::NothingChanged;
        case FirmwareWriteEnd::StillInBootLoader: return ChangeOutcome::StillInBootLoader;
        case FirmwareWriteEnd::NotIdentified: return ChangeOutcome::NotIdentified;
        case FirmwareWriteEnd::OtherController:
        case FirmwareWriteEnd::Replaced: return ChangeOutcome::OtherController;
        default: return ChangeOutcome::FirmwareFailed;
    }
}

}  // namespace

void CChangeSession::FirmwareEnds(int32_t value) {
    const Active change = Current();
    if (value == 0) {
        const FirmwareWriteReport report = device_.LastWriteReport();
        const When when = report.end == FirmwareWriteEnd::Replaced ? When::DuringFirmware : When::AfterFirmware;
        End(OutcomeOfWrite(report), ChangeStage::Firmware, change, when);
        return;
    }
    // The controller runs its application again: it must be the one written
    // into, with the build that was written, before anything else is sent.
    switch (CheckController(change)) {
        case Verdict::Same: {
            const ChangeVersion verified = SeenVersion(change);
            std::lock_guard hold(lock_);
            active_.verified = verified;
            break;
        }
        case Verdict::NotIdentified: End(ChangeOutcome::NotIdentified, ChangeStage::Firmware, change); return;
        case Verdict::InBootLoader: End(ChangeOutcome::StillInBootLoader, ChangeStage::Firmware, change); return;
        case Verdict::Other: End(ChangeOutcome::OtherController, ChangeStage::Firmware, change); return;
        case Verdict::OtherVersion: End(ChangeOutcome::VersionMismatch, ChangeStage::Firmware, change); return;
    }
    if (StartResource(change)) return;
    End(ChangeOutcome::Success, ChangeStage::Firmware, change);
}

bool CChangeSession::StartResource(const Active& change) {
    if (change.resource.empty()) return false;
    const auto length = static_cast<uint32_t>(change.resource.size());
    // The request is for the controller just written into (checked just
    // now): the worker drops it rather than write another.
    const WorkerBinding binding{true, change.bound};
    // Stage two: the worker of this device type copies the resource image
    // and reports its own begin, progress and end.
    auto begin = [this] {
        std::lock_guard hold(lock_);
        active_.stage = ChangeStage::Resource;
    };
    if (resource_.IsReady()) {
        begin();
        if (resource_.SetImage(change.resource.data(), length, binding)) return true;
    } else if (turbine_.IsReady()) {
        begin();
        if (turbine_.SetImage(change.resource.data(), length, binding)) return true;
    }
    return false;
}

void CChangeSession::ResourceBegins() {
    {
        std::lock_guard hold(lock_);
        // A resource write this session did not hand over: the controller
        // there now is the one it is for.
        if (!active_.valid) {
            active_ = {};
            active_.valid = true;
            active_.writing = true;
            active_.bound = device_.Identity();
        }
        active_.stage = ChangeStage::Resource;
    }
    EmitStage(ChangeEvent::Kind::StageBegins, ChangeStage::Resource, 0, kRangeOneStage, 0);
}

void CChangeSession::ResourceEnds(int32_t value, WorkerEnd why) {
    const Active change = Current();
    if (!value) {
        switch (why) {
            case WorkerEnd::Replaced:
                End(ChangeOutcome::OtherController, ChangeStage::Resource, change, When::DuringResource);
                return;
            case WorkerEnd::DeviceGone:
            case WorkerEnd::OtherController:
            case WorkerEnd::NotInApplication: End(ChangeOutcome::ResourceDropped, ChangeStage::Resource, change); return;
            default: End(ChangeOutcome::ResourceFailed, ChangeStage::Resource, change); return;
        }
    }
    // The type-3 closing command restarts the controller, the type-6 finish
    // ends its loader: the one that answers now must still be the one
    // written into, running the build written.
    switch (CheckController(change)) {
        case Verdict::Same: End(ChangeOutcome::Success, ChangeStage::Resource, change); return;
        case Verdict::NotIdentified: End(ChangeOutcome::NotIdentified, ChangeStage::Resource, change); return;
        case Verdict::InBootLoader: End(ChangeOutcome::StillInBootLoader, ChangeStage::Resource, change); return;
        case Verdict::Other:
            End(ChangeOutcome::OtherController, ChangeStage::Resource, change, When::AfterResource);
            return;
        case Verdict::OtherVersion: End(ChangeOutcome::VersionMismatch, ChangeStage::Resource, change); return;
    }
}

CChangeSession::Verdict CChangeSession::CheckController(const Active& change) const {
    const auto confirm = [this] { return device_.ConfirmIdentity() != 0; };
    if (!Retry(timing.confirmAttempts, timing.confirmPause, confirm)) return Verdict::NotIdentified;
    const DeviceIdentity now = device_.Identity();
    if (!now.SameController(change.bound)) {
        Log(LogLevel::Info, "change", "controller %s answers; the change was for %s", now.UidHex().c_str(),
            change.bound.UidHex().c_str());
        return Verdict::Other;
    }
    if (now.inBootLoader) return Verdict::InBootLoader;
    const ChangeVersion& written = change.target.version;
    if (change.hasTarget && written.known && !now.RunsVersion(written.major, written.minor, written.patch)) {
        Log(LogLevel::Info, "change", "the controller reports %u.%u.%u after %s was written",
            unsigned(now.versionMajor), unsigned(now.versionMinor), unsigned(now.versionPatch),
            written.Text().c_str());
        return Verdict::OtherVersion;
    }
    return Verdict::Same;
}

ChangeVersion CChangeSession::SeenVersion(const Active& change) const {
    if (!device_.linkUp || !device_.deviceOnline) return {};
    const DeviceIdentity now = device_.Identity();
    if (!now.SameController(change.bound) || now.inBootLoader) return {};
    return VersionOf(now.versionMajor, now.versionMinor, now.versionPatch);
}

// --- State -------------------------------------------------------------------------

CChangeSession::Active CChangeSession::Current() const {
    std::lock_guard hold(lock_);
    return active_;
}

bool CChangeSession::Running() const {
    std::lock_guard hold(lock_);
    return active_.valid && active_.writing;
}

ChangeStage CChangeSession::Stage() const {
    std::lock_guard hold(lock_);
    return active_.valid ? active_.stage : ChangeStage::Firmware;
}

ChangeResult CChangeSession::LastResult() const {
    std::lock_guard hold(lock_);
    return lastResult_;
}

void CChangeSession::Close(const std::string& shown) {
    ChangeVersion verified;
    {
        std::lock_guard hold(lock_);
        if (active_.valid && active_.stage == ChangeStage::Resource) verified = active_.verified;
    }
    const std::optional<std::string> after = verified.known ? std::optional(verified.Text()) : std::nullopt;
    history_.End(kHistoryAbandoned, shown, after);
}
