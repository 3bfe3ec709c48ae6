// The firmware change from the user's side: the question, the package, the
// write in one or two stages, and its end with a tone, a message and a
// result. Part of CTarvelDlg (the wiring and the reports are in
// tarvel_dlg.cpp).
#include <cstdio>
#include <cstring>

#include "app/package_texts.h"
#include "app/tarvel_dlg.h"
#include "device/cm_device.h"
#include "support/log.h"

namespace {

struct Tone {
    uint32_t frequencyHz;
    uint32_t durationMs;
};
constexpr Tone kSuccessTone[] = {{2500, 700}};
constexpr Tone kFailureTone[] = {{3000, 200}, {4000, 200}, {3000, 200}};

// Progress bar ranges: stage one alone, or stage one and the resource write.
constexpr int kRangeOneStage = 100;
constexpr int kRangeTwoStages = 200;

std::string VersionText(int major, int minor, int patch) {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d", major & 0xFF, minor & 0xFF, patch & 0xFF);
    return text;
}

uint32_t VersionNumber(int major, int minor, int patch) {
    return static_cast<uint32_t>(major & 0xFF) << 16 | static_cast<uint32_t>(minor & 0xFF) << 8 |
           static_cast<uint32_t>(patch & 0xFF);
}

ChangeVersion VersionOf(int major, int minor, int patch) {
    ChangeVersion v;
    v.known = true;
    v.major = static_cast<uint8_t>(major);
    v.minor = static_cast<uint8_t>(minor);
    v.patch = static_cast<uint8_t>(patch);
    return v;
}

// What a failed firmware write means for the change.
ChangeOutcome OutcomeOfWrite(const FirmwareWriteReport& report) {
    switch (report.end) {
        case FirmwareWriteEnd::Refused:
            return report.leftAgain ? ChangeOutcome::LoaderRefused : ChangeOutcome::FirmwareFailed;
        case FirmwareWriteEnd::StillInBootLoader: return ChangeOutcome::StillInBootLoader;
        case FirmwareWriteEnd::NotIdentified: return ChangeOutcome::NotIdentified;
        case FirmwareWriteEnd::OtherController: return ChangeOutcome::OtherController;
        default: return ChangeOutcome::FirmwareFailed;
    }
}

}  // namespace

void CTarvelDlg::OnListClick(int row) {
    window_.SetDescriptionText("");
    FirmwareRow entry;
    if (!cloud_.CatalogueEntry(row, &entry)) return;
    cloud_.RequestFirmwareText(entry.id, langId);
}

bool CTarvelDlg::DeviceReadyForChange() {
    if (!deviceBase.linkUp) {
        Message(MessageId::NoAdapter, MessageIcon::Warning);
        return false;
    }
    if (!deviceBase.deviceOnline) {
        Message(MessageId::NoDevice, MessageIcon::Warning);
        return false;
    }
    return true;
}

void CTarvelDlg::OnListDblClick(int row) {
    FirmwareRow entry;
    if (!cloud_.CatalogueEntry(row, &entry)) return;
    if (!DeviceReadyForChange()) return;
    if (!ConfirmChange(entry.major, entry.minor, entry.patch)) return;
    ChangeStart start = StartOf(entry.major, entry.minor, entry.patch);
    start.source = "service " + ServiceAddress();
    history_.Begin(start);

    ChangeTarget asked = ConnectedTarget();
    asked.version = VersionOf(entry.major, entry.minor, entry.patch);
    asked.sizesKnown = true;
    asked.firmwareSize = entry.firmwareSize;
    asked.resourceSize = entry.resourceSize;
    {
        std::lock_guard hold(requestedLock_);
        requested_ = asked;
    }
    cloud_.RequestFirmware(asked.uid, entry.major, entry.minor, entry.patch);
}

// Asks whether to upgrade or downgrade to major.minor.patch; the direction
// is kept for the final message.
bool CTarvelDlg::ConfirmChange(int major, int minor, int patch) {
    const uint32_t target = VersionNumber(major, minor, patch);
    const uint32_t current = VersionNumber(deviceBase.versionMajor, deviceBase.versionMinor, deviceBase.versionPatch);
    const bool upgrade = target >= current || deviceBase.inBootLoader;
    upgrading = upgrade ? 1 : 0;
    return window_.AskConfirm(ConfirmText(upgrade, major, minor, patch, chinese));
}

void CTarvelDlg::InstallPackage(const PackageContents& package, const std::string& source) {
    if (!DeviceReadyForChange()) return;
    const PackageManifest& m = package.manifest;
    ChangeStart start = StartOf(m.major, m.minor, m.patch);
    start.source = source;
    // A build for another controller never reaches this one: refused before
    // the question, so that nothing at all is sent to it.
    if (m.deviceType != deviceBase.deviceType || m.hardwareVersion != deviceBase.hardwareVersion) {
        const std::string text = PackageMismatchText(m.deviceType, m.hardwareVersion, deviceBase.deviceType,
                                                     deviceBase.hardwareVersion, chinese);
        history_.Refused(start, text);
        window_.ShowCodedMessage("package-other-controller", text, MessageIcon::Warning);
        return;
    }
    if (!ConfirmChange(m.major, m.minor, m.patch)) return;
    history_.Begin(start);
    // The file names its own version: the controller must report it after
    // the write. A service request still awaited is superseded.
    ChangeTarget target = ConnectedTarget();
    target.version = VersionOf(m.major, m.minor, m.patch);
    {
        std::lock_guard hold(requestedLock_);
        if (requested_) requestAnswered_ = true;
        requested_.reset();
    }
    // Refused by the device base only when the device went in the meantime:
    // the change ends with the failed message (a file has no later answer
    // to wait for).
    if (BeginWrite(target, package.firmware.data(), static_cast<uint32_t>(package.firmware.size()),
                   package.resource.data(), static_cast<uint32_t>(package.resource.size())) == 0)
        EndChange(ChangeOutcome::FirmwareFailed, ChangeStage::Package, target.version, false,
                  MessageText(ResultMessage(false, upgrading), chinese));
}

void CTarvelDlg::RecordRefusedFile(const std::string& source, const std::string& message) {
    ChangeStart start;
    if (DevicePresent()) start = DeviceStart();
    start.source = source;
    if (!start.adapter) start.adapter = AdapterUsed();
    history_.Refused(start, message);
}

ChangeTarget CTarvelDlg::ConnectedTarget() const {
    ChangeTarget t;
    deviceBase.CopyDeviceUid(t.uid);
    t.deviceType = deviceBase.deviceType;
    t.hardwareVersion = deviceBase.hardwareVersion;
    return t;
}

bool CTarvelDlg::IsConnected(const ChangeTarget& target) const {
    const ChangeTarget now = ConnectedTarget();
    return target.deviceType == now.deviceType && target.hardwareVersion == now.hardwareVersion &&
           std::memcmp(target.uid, now.uid, sizeof now.uid) == 0;
}

void CTarvelDlg::OnPackageReceived(uint32_t result) {
    Log(LogLevel::Verbose, "change", "package answer: result %u", unsigned(result));
    // A package fetched for a file goes to its taker, not to the controller.
    PackageFetched fetched;
    FetchedPackage package;
    {
        std::lock_guard hold(requestedLock_);
        fetched = std::move(fetch_);
        fetch_ = nullptr;
        package.entry = fetchEntry_;
    }
    if (fetched) {
        package.result = result;
        if (result == 0) cloud_.CopyPackage(&package.firmware, &package.resource);
        fetched(package);
        return;
    }
    std::optional<ChangeTarget> target;
    bool answeredBefore = false;
    {
        // The request is consumed by its first answer: a late or repeated
        // answer starts no second write without a question.
        std::lock_guard hold(requestedLock_);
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
    if (result != 0) {
        EndChange(ChangeOutcome::NoPackage, ChangeStage::Package, target->version, false);
        return;
    }
    // The device is gone: the write would be refused; nothing is shown.
    if (!DevicePresent()) {
        EndSilently(kHistoryFailed);
        return;
    }
    // A package for a controller that has since been swapped for another
    // must not be written into the new one.
    if (!IsConnected(*target)) {
        EndChange(ChangeOutcome::NoPackage, ChangeStage::Package, target->version, false);
        return;
    }
    // The client's dispatch thread, right after the package event: no other
    // decoder runs, so the images are read without their lock.
    const int accepted = cloud_.WithPackageImages(
        [&](const uint8_t* firmware, uint32_t firmwareLength, const uint8_t* resource, uint32_t resourceLength) {
            return BeginWrite(*target, firmware, firmwareLength, resource, resourceLength);
        });
    // Refused by the device base (the device went away): nothing is shown.
    if (accepted == 0) EndSilently(kHistoryFailed);
}

bool CTarvelDlg::FetchPackage(int row, const uint8_t uid[CDeviceBase::kUidLength], PackageFetched done) {
    FirmwareRow entry;
    if (!cloud_.CatalogueEntry(row, &entry)) return false;
    {
        std::lock_guard hold(requestedLock_);
        fetch_ = std::move(done);
        fetchEntry_ = entry;
    }
    cloud_.RequestFirmware(uid, entry.major, entry.minor, entry.patch);
    return true;
}

void CTarvelDlg::SelectCatalogue(uint16_t deviceType, uint16_t hardwareVersion) {
    cloud_.SetDeviceOfInterest(deviceType, hardwareVersion);
    cloud_.RequestFirmwareList();
}

std::string CTarvelDlg::PackageProblem(const ChangeTarget& target, const uint8_t* firmware, uint32_t firmwareLength,
                                       uint32_t resourceLength) const {
    if (!firmware || firmwareLength == 0) return PackageEmptyText(chinese);
    // The catalogue entry says what the build is: a package of other sizes
    // (a stream that unpacked to something else, an answer for another
    // build) is not it.
    if (target.sizesKnown && (firmwareLength != target.firmwareSize || resourceLength != target.resourceSize))
        return PackageSizeText(firmwareLength, target.firmwareSize, resourceLength, target.resourceSize, chinese);
    // The resource writers address 24 bits (type 3) and 16 bits (type 6): a
    // larger image cannot go in, and the firmware is not written for it. The
    // simple loader's 65536 blocks are checked once its scheme is known
    // (a paged loader takes more); it is left again when refused then.
    if (resourceLength && resource.IsReady() && resourceLength > CDeviceResource::kMaxImageLength)
        return ResourceTooLargeText(resourceLength, CDeviceResource::kMaxImageLength, chinese);
    if (resourceLength && turbine.IsReady() && resourceLength > CDeviceTurbine::kMaxImageLength)
        return ResourceTooLargeText(resourceLength, CDeviceTurbine::kMaxImageLength, chinese);
    return "";
}

int CTarvelDlg::BeginWrite(const ChangeTarget& target, const uint8_t* firmware, uint32_t firmwareLength,
                           const uint8_t* resource, uint32_t resourceLength) {
    // The package is checked before the controller is touched: one that
    // fails never sends it into its boot loader.
    if (const std::string problem = PackageProblem(target, firmware, firmwareLength, resourceLength);
        !problem.empty()) {
        Log(LogLevel::Info, "change", "package refused before the write: %s", problem.c_str());
        EndChange(ChangeOutcome::PackageRefused, ChangeStage::Package, target.version, false, problem);
        return -1;
    }
    {
        std::lock_guard hold(requestedLock_);
        active_ = {};
        active_.valid = true;
        active_.hasTarget = true;
        active_.target = target;
        if (resource && resourceLength) active_.resource.assign(resource, resource + resourceLength);
    }
    // The change is in the history before anything is written: a program
    // killed during the write still leaves its record.
    history_.WriteBegins();
    // Refused (device gone, empty image): nothing happens and nothing is shown.
    if (deviceBase.RequestFirmwareWrite(firmwareLength, firmware)) return 1;
    std::lock_guard hold(requestedLock_);
    active_ = {};
    return 0;
}

CTarvelDlg::ActiveChange CTarvelDlg::Active() const {
    std::lock_guard hold(requestedLock_);
    return active_;
}

bool CTarvelDlg::ChangeRunning() const {
    std::lock_guard hold(requestedLock_);
    return active_.valid && active_.writing;
}

ChangeStage CTarvelDlg::RunningStage() const {
    std::lock_guard hold(requestedLock_);
    return active_.valid ? active_.stage : ChangeStage::Firmware;
}

ChangeResult CTarvelDlg::LastResult() const {
    std::lock_guard hold(requestedLock_);
    return lastResult_;
}

void CTarvelDlg::StartFirmwareChange() {
    size_t resourceLength = 0;
    {
        std::lock_guard hold(requestedLock_);
        // A write this window did not ask for (none is waiting): it takes
        // the client's resource image as the change.
        if (!active_.valid) {
            active_ = {};
            active_.valid = true;
            cloud_.WithResourceImage([this](const uint8_t* data, uint32_t length) {
                if (data && length) active_.resource.assign(data, data + length);
                return 1;
            });
        }
        active_.writing = true;
        active_.stage = ChangeStage::Firmware;
        resourceLength = active_.resource.size();
    }
    window_.EnableFirmwareList(false);
    ShowProgress(0);
    const bool twoStages = resourceLength != 0 && (resource.IsReady() || turbine.IsReady());
    ShowProgressRange(twoStages ? kRangeTwoStages : kRangeOneStage);
}

void CTarvelDlg::FinishStageOne(int32_t value) {
    const ActiveChange change = Active();
    const ChangeVersion written = change.hasTarget ? change.target.version : ChangeVersion{};
    if (value == 0) {
        EndChange(OutcomeOfWrite(deviceBase.LastWriteReport()), ChangeStage::Firmware, written, false);
        return;
    }
    // The controller runs its application again: it must be the build that
    // was written before anything else is.
    const ChangeVersion seen = SeenVersion();
    if (written.known && seen != written) {
        Log(LogLevel::Info, "change", "the controller reports %s after %s was written", seen.Text().c_str(),
            written.Text().c_str());
        EndChange(ChangeOutcome::VersionMismatch, ChangeStage::Firmware, written, false);
        return;
    }
    if (StartStageTwo(change)) return;
    EndChange(ChangeOutcome::Success, ChangeStage::Firmware, written, false);
}

bool CTarvelDlg::StartStageTwo(const ActiveChange& change) {
    if (change.resource.empty()) return false;
    const auto length = static_cast<uint32_t>(change.resource.size());
    // The request is for the controller just written into (checked when its
    // application started): the worker drops it rather than write another.
    WorkerBinding binding;
    binding.bound = true;
    const ChangeTarget bound = change.hasTarget ? change.target : ConnectedTarget();
    std::memcpy(binding.uid, bound.uid, sizeof binding.uid);
    binding.deviceType = bound.deviceType;
    binding.hardwareVersion = bound.hardwareVersion;
    // Stage two: the worker of this device type copies the resource image
    // and reports its own begin, progress and end.
    auto begin = [this] {
        std::lock_guard hold(requestedLock_);
        active_.stage = ChangeStage::Resource;
    };
    if (resource.IsReady()) {
        begin();
        if (resource.SetImage(change.resource.data(), length, binding)) return true;
    } else if (turbine.IsReady()) {
        begin();
        if (turbine.SetImage(change.resource.data(), length, binding)) return true;
    }
    return false;
}

void CTarvelDlg::FinishFirmwareChange(int32_t value, WorkerEnd why) {
    const ActiveChange change = Active();
    const ChangeVersion written = change.hasTarget ? change.target.version : ChangeVersion{};
    ChangeOutcome outcome = ChangeOutcome::Success;
    if (!value) {
        const bool dropped =
            why == WorkerEnd::DeviceGone || why == WorkerEnd::OtherController || why == WorkerEnd::NotInApplication;
        outcome = dropped ? ChangeOutcome::ResourceDropped : ChangeOutcome::ResourceFailed;
    }
    EndChange(outcome, ChangeStage::Resource, written, true);
}

ChangeVersion CTarvelDlg::SeenVersion() const {
    if (!DevicePresent() || deviceBase.inBootLoader) return {};
    return VersionOf(deviceBase.versionMajor, deviceBase.versionMinor, deviceBase.versionPatch);
}

void CTarvelDlg::EndChange(ChangeOutcome outcome, ChangeStage stage, const ChangeVersion& written, bool listFirst,
                           const std::string& text) {
    static constexpr const char* kStageNames[] = {"package", "firmware", "resource"};
    Log(LogLevel::Info, "change", "ended: %s (%s stage)", ChangeOutcomeName(outcome),
        kStageNames[static_cast<int>(stage)]);
    ChangeResult result;
    result.outcome = outcome;
    result.stage = stage;
    result.upgrade = upgrading != 0;
    result.written = written;
    result.seen = SeenVersion();
    {
        std::lock_guard hold(requestedLock_);
        active_ = {};
        result.serial = lastResult_.serial + 1;
        lastResult_ = result;
    }
    const auto [message, icon] = OutcomeMessage(outcome, written, result.seen, text);
    const char* recorded = result.Succeeded()                         ? kHistoryOk
                           : outcome == ChangeOutcome::PackageRefused ? kHistoryRefused
                                                                      : kHistoryFailed;
    history_.End(recorded, message, RunningVersion());
    // A change that ended before its write began: the list and the bar are
    // as they were, and there is no tone.
    if (stage == ChangeStage::Package) {
        window_.ShowCodedMessage(ChangeOutcomeName(outcome), message, icon);
        window_.ChangeEnded(result);
        return;
    }
    if (listFirst) {
        window_.EnableFirmwareList(true);
        ShowProgress(0);
    }
    if (result.Succeeded()) {
        SuccessTone();
        if (!listFirst) ShowProgress(0);
    } else {
        if (!listFirst) ShowProgress(0);
        FailureTone();
    }
    window_.ShowCodedMessage(ChangeOutcomeName(outcome), message, icon);
    if (!listFirst) window_.EnableFirmwareList(true);
    window_.ChangeEnded(result);
}

std::pair<std::string, MessageIcon> CTarvelDlg::OutcomeMessage(ChangeOutcome outcome, const ChangeVersion& written,
                                                               const ChangeVersion& seen,
                                                               const std::string& text) const {
    const bool up = upgrading != 0;
    auto of = [this](MessageId id, MessageIcon icon) { return std::make_pair(std::string(MessageText(id, chinese)), icon); };
    if (!text.empty()) {
        const bool refusal = outcome == ChangeOutcome::PackageRefused || outcome == ChangeOutcome::NoPackage;
        return {text, refusal ? MessageIcon::Warning : MessageIcon::Error};
    }
    switch (outcome) {
        case ChangeOutcome::Success: return of(ResultMessage(true, up), MessageIcon::Information);
        case ChangeOutcome::NoPackage: return of(MessageId::NoPackage, MessageIcon::Warning);
        case ChangeOutcome::StillInBootLoader: return of(MessageId::StillInBootLoader, MessageIcon::Error);
        case ChangeOutcome::NotIdentified: return of(MessageId::NotIdentified, MessageIcon::Error);
        case ChangeOutcome::OtherController: return of(MessageId::OtherController, MessageIcon::Error);
        case ChangeOutcome::LoaderRefused: return of(MessageId::LoaderRefused, MessageIcon::Error);
        case ChangeOutcome::ResourceDropped: return of(MessageId::ResourceDropped, MessageIcon::Error);
        case ChangeOutcome::VersionMismatch:
            return {VersionMismatchText(seen.known ? seen.Text() : "?", written.Text(), chinese), MessageIcon::Error};
        default: return of(ResultMessage(false, up), MessageIcon::Error);
    }
}

void CTarvelDlg::SuccessTone() {
    for (const Tone& t : kSuccessTone) window_.Beep(t.frequencyHz, t.durationMs);
}

void CTarvelDlg::FailureTone() {
    for (const Tone& t : kFailureTone) {
        if (closed_) return;
        window_.Beep(t.frequencyHz, t.durationMs);
    }
}

void CTarvelDlg::Message(MessageId id, MessageIcon icon) {
    window_.ShowCodedMessage(MessageCode(id), MessageText(id, chinese), icon);
}

void CTarvelDlg::EndSilently(const char* result) { history_.End(result, "", RunningVersion()); }

std::optional<std::string> CTarvelDlg::RunningVersion() const {
    if (!DevicePresent() || deviceBase.inBootLoader) return std::nullopt;
    return VersionText(deviceBase.versionMajor, deviceBase.versionMinor, deviceBase.versionPatch);
}

ChangeStart CTarvelDlg::StartOf(int major, int minor, int patch) const {
    ChangeStart s = DeviceStart();
    s.version = VersionText(major, minor, patch);
    return s;
}

ChangeStart CTarvelDlg::DeviceStart() const {
    ChangeStart s;
    s.deviceType = deviceBase.deviceType;
    s.hardwareVersion = deviceBase.hardwareVersion;
    uint8_t uid[CDeviceBase::kUidLength];
    deviceBase.CopyDeviceUid(uid);
    s.uid = UidHex(uid);
    s.model = ConnectedDevice().GetModelName();
    s.versionBefore = RunningVersion();
    s.adapter = AdapterUsed();
    return s;
}

CTarvelDlg::LinkInUse CTarvelDlg::CurrentLink() const {
    const uint32_t kind = deviceBase.linkKind;
    LinkInUse link{kind, deviceBase.CurrentAdapter()};
    // The node is known exactly while the link is up.
    if (link.adapter.node.empty()) link.kind = LinkNone;
    return link;
}

std::optional<std::string> CTarvelDlg::AdapterUsed() const {
    const AdapterPlace place = deviceBase.CurrentAdapter();
    if (!place.node.empty()) return place.Name();
    // No link up: the adapter chosen, which the change was meant for.
    if (!deviceBase.AdapterSelectorText().empty()) return deviceBase.AdapterSelectorText();
    return std::nullopt;
}
