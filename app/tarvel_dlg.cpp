#include "app/tarvel_dlg.h"

#include <cstdio>
#include <cstring>

#include "app/language.h"
#include "app/package_texts.h"
#include "device/cm_device.h"
#include "support/precise_delay.h"

namespace {

// Pause between showing a new device and asking for its catalogue.
constexpr uint32_t kCatalogueRequestDelayMs = 50;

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

}  // namespace

CTarvelDlg::CTarvelDlg(WindowOps& window) : window_(window), cloud_(client) {}

CTarvelDlg::~CTarvelDlg() {
    closed_ = true;
    // Workers first, then the device link they use, then the client.
    // Members would be destroyed in the reverse of their declaration
    // (resource, turbine, device base, client), which is this order; the
    // explicit stops make sure no worker thread is still reporting while the
    // next one goes away.
    resource.Stop();
    turbine.Stop();
    // A change still open when the window goes is recorded as abandoned.
    history_.End(kHistoryAbandoned, "", std::nullopt);
}

int CTarvelDlg::OnInitDialog(const TarvelSettings& settings, uint16_t systemLangId) {
    langId = systemLangId;
    window_.SetTitle(kTarvelTitle);
    chinese = IsChineseLanguage(langId) ? 1 : 0;

    cloud_.SetEventHandler(&CTarvelDlg::OnClientEvent, this);
    turbine.SetDeviceLink(&deviceBase);
    turbine.SetListener(&CDeviceTurbine::OnDeviceEvent, &turbine);
    resource.SetDeviceLink(&deviceBase);
    resource.SetListener(&CDeviceResource::OnDeviceEvent, &resource);

    deviceBase.deviceGroupFilter = 0;
    deviceBase.SetGlobalListener(&CTarvelDlg::OnDeviceEvent, this);
    deviceBase.Configure(settings.link);
    deviceBase.StartThreads();

    cloud_.ConfigureLogin(settings.cloudAccount, settings.cloudPassword);
    {
        std::lock_guard hold(serviceLock_);
        serviceHost_ = settings.cloudHost;
        servicePort_ = settings.cloudPort;
    }
    cloud_.Start(settings.cloudHost, settings.cloudPort);
    return 1;
}

void CTarvelDlg::Close() {
    closed_ = true;
    history_.End(kHistoryAbandoned, "", std::nullopt);
}

std::string CTarvelDlg::ServiceAddress() const {
    std::lock_guard hold(serviceLock_);
    return serviceHost_ + ":" + std::to_string(servicePort_);
}

void CTarvelDlg::ApplyCloudSettings(const TarvelSettings& settings) {
    // The debug listing, once on, stays on.
    cloud_.ConfigureLogin(settings.cloudAccount, settings.cloudPassword);
    if (debugMode) cloud_.SetDebugListing(true);
    {
        std::lock_guard hold(serviceLock_);
        serviceHost_ = settings.cloudHost;
        servicePort_ = settings.cloudPort;
    }
    cloud_.Start(settings.cloudHost, settings.cloudPort);
}

// --- Device reports --------------------------------------------------------

void CTarvelDlg::OnDeviceEvent(int32_t code, int32_t value, void* context) {
    static_cast<CTarvelDlg*>(context)->HandleDeviceEvent(code, value);
}

void CTarvelDlg::HandleDeviceEvent(int32_t code, int32_t value) {
    if (closed_) return;
    switch (code) {
        case NotifyLinkState:
            window_.SetLampColor(Lamp::Adapter, deviceBase.linkUp ? kColorGreen : kColorRed);
            break;
        case NotifyDeviceOnline: UpdateDeviceInfo(); break;
        case NotifyWriteBegin: StartFirmwareChange(); break;
        case NotifyWriteProgress: window_.SetProgress(value); break;
        case NotifyWriteEnd: FinishStageOne(value); break;
        case NotifyResourceWriteBegin:
        case NotifyTurbineWriteBegin: window_.SetProgress(kRangeOneStage); break;
        case NotifyResourceWriteProgress:
        case NotifyTurbineWriteProgress: window_.SetProgress(kRangeOneStage + value); break;
        case NotifyResourceWriteEnd:
        case NotifyTurbineWriteEnd: FinishFirmwareChange(value); break;
        default:
            // Codes 6, 400, 501, 502 and any other change nothing here.
            break;
    }
}

bool CTarvelDlg::DevicePresent() const { return deviceBase.linkUp && deviceBase.deviceOnline; }

void CTarvelDlg::UpdateDeviceInfo() {
    std::string model, version;
    if (DevicePresent()) {
        window_.SetLampColor(Lamp::Device, kColorGreen);
        cloud_.SetDeviceOfInterest(deviceBase.deviceType, deviceBase.hardwareVersion);
        CMDevice record;
        record.deviceType = deviceBase.deviceType;
        record.hardwareVersion = deviceBase.hardwareVersion;
        record.inBootLoader = deviceBase.inBootLoader;
        record.versionMajor = deviceBase.versionMajor;
        record.versionMinor = deviceBase.versionMinor;
        record.versionPatch = deviceBase.versionPatch;
        model = record.GetModelName();
        version = record.GetVersionText();
        // The delay returns early when the reporting worker is being
        // stopped; the request then goes out to a client about to close.
        PreciseDelay(kCatalogueRequestDelayMs);
        cloud_.RequestFirmwareList();
    } else {
        window_.SetLampColor(Lamp::Device, kColorRed);
        cloud_.SetDeviceOfInterest(kCloudNone, kCloudNone);
        window_.ClearFirmwareList();
    }
    window_.SetModelText(model);
    window_.SetVersionText(version);
    window_.SetDescriptionText("");
}

// --- Client reports --------------------------------------------------------

void CTarvelDlg::OnClientEvent(void* context, uint32_t event, uint32_t kind, uint32_t result, uint32_t /*extra*/) {
    auto* self = static_cast<CTarvelDlg*>(context);
    if (!self || self->closed_) return;
    if ((event & 0xFF) != kClientEventHandled) return;
    self->HandleClientEvent(kind, result);
}

void CTarvelDlg::HandleClientEvent(uint32_t kind, uint32_t result) {
    switch (kind) {
        case KindLogin: window_.SetLampColor(Lamp::Network, result == 0 ? kColorGreen : kColorRed); break;
        case KindFirmwareList: FillFirmwareList(result); break;
        case KindFirmwarePlain:
        case KindFirmwarePacked: OnPackageReceived(result); break;
        case KindFirmwareText:
            if (result == 0) window_.SetDescriptionText(cloud_.FirmwareText());
            break;
        default: break;
    }
}

void CTarvelDlg::FillFirmwareList(uint32_t result) {
    // The rows are copied under the catalogue's lock and the list is filled
    // after it is released: the window's thread takes the same lock in its
    // click handlers, and filling waits for that thread.
    std::vector<FirmwareRow> rows;
    if (result == 0) rows = cloud_.CopyCatalogue();
    window_.FillFirmwareList(static_cast<int>(result), rows);
}

// --- The firmware change ---------------------------------------------------

void CTarvelDlg::OnListClick(int row) {
    window_.SetDescriptionText("");
    FirmwareRow entry;
    if (!cloud_.CatalogueEntry(row, &entry)) return;
    cloud_.RequestFirmwareText(entry.id, langId);
}

void CTarvelDlg::OnListDblClick(int row) {
    FirmwareRow entry;
    if (!cloud_.CatalogueEntry(row, &entry)) return;
    if (!deviceBase.linkUp) {
        Message(MessageId::NoAdapter, MessageIcon::Warning);
        return;
    }
    if (!deviceBase.deviceOnline) {
        Message(MessageId::NoDevice, MessageIcon::Warning);
        return;
    }
    if (!ConfirmChange(entry.major, entry.minor, entry.patch)) return;
    ChangeStart start = StartOf(entry.major, entry.minor, entry.patch);
    start.source = "service " + ServiceAddress();
    history_.Begin(start);

    const RequestedDevice asked = ConnectedDevice();
    {
        std::lock_guard hold(requestedLock_);
        requested_ = asked;
        filePackage_.reset();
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

CTarvelDlg::RequestedDevice CTarvelDlg::ConnectedDevice() const {
    RequestedDevice d;
    d.valid = true;
    deviceBase.CopyDeviceUid(d.uid);
    d.deviceType = deviceBase.deviceType;
    d.hardwareVersion = deviceBase.hardwareVersion;
    return d;
}

void CTarvelDlg::InstallPackage(const PackageContents& package, const std::string& source) {
    if (!deviceBase.linkUp) {
        Message(MessageId::NoAdapter, MessageIcon::Warning);
        return;
    }
    if (!deviceBase.deviceOnline) {
        Message(MessageId::NoDevice, MessageIcon::Warning);
        return;
    }
    const PackageManifest& m = package.manifest;
    ChangeStart start = StartOf(m.major, m.minor, m.patch);
    start.source = source;
    // A build for another controller never reaches this one: refused before
    // the question, so that nothing at all is sent to it.
    if (m.deviceType != deviceBase.deviceType || m.hardwareVersion != deviceBase.hardwareVersion) {
        const std::string text = PackageMismatchText(m.deviceType, m.hardwareVersion, deviceBase.deviceType,
                                                     deviceBase.hardwareVersion, chinese);
        history_.Refused(start, text);
        window_.ShowMessage(text, MessageIcon::Warning);
        return;
    }
    if (!ConfirmChange(m.major, m.minor, m.patch)) return;
    history_.Begin(start);
    auto held = std::make_shared<const PackageContents>(package);
    {
        std::lock_guard hold(requestedLock_);
        requested_ = ConnectedDevice();
        filePackage_ = held;
    }
    // Refused only when the device went in the meantime: the change ends
    // with the failed message (a file has no later answer to wait for).
    if (!deviceBase.RequestFirmwareWrite(static_cast<uint32_t>(held->firmware.size()), held->firmware.data())) {
        EndWith(kHistoryFailed, ResultMessage(false, upgrading), MessageIcon::Error);
    }
}

void CTarvelDlg::RecordRefusedFile(const std::string& source, const std::string& message) {
    ChangeStart start;
    if (DevicePresent()) start = DeviceStart();
    start.source = source;
    history_.Refused(start, message);
}

uint32_t CTarvelDlg::ChangeResourceLength() const {
    std::shared_ptr<const PackageContents> file;
    {
        std::lock_guard hold(requestedLock_);
        file = filePackage_;
    }
    return file ? static_cast<uint32_t>(file->resource.size()) : cloud_.ResourceImageLength();
}

int CTarvelDlg::WithChangeResource(const std::function<int(const uint8_t*, uint32_t)>& take) const {
    std::shared_ptr<const PackageContents> file;
    {
        std::lock_guard hold(requestedLock_);
        file = filePackage_;
    }
    if (file) return take(file->resource.data(), static_cast<uint32_t>(file->resource.size()));
    return cloud_.WithResourceImage(take);
}

bool CTarvelDlg::RequestedDeviceConnected() {
    RequestedDevice asked;
    {
        std::lock_guard hold(requestedLock_);
        asked = requested_;
    }
    if (!asked.valid) return false;
    uint8_t uid[CDeviceBase::kUidLength];
    deviceBase.CopyDeviceUid(uid);
    return asked.deviceType == deviceBase.deviceType && asked.hardwareVersion == deviceBase.hardwareVersion &&
           std::memcmp(asked.uid, uid, sizeof uid) == 0;
}

void CTarvelDlg::OnPackageReceived(uint32_t result) {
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
    if (result != 0) {
        EndWith(kHistoryFailed, MessageId::NoPackage, MessageIcon::Warning);
        return;
    }
    // The device is gone: the write would be refused; nothing is shown.
    if (!DevicePresent()) {
        EndSilently(kHistoryFailed);
        return;
    }
    // A package for a controller that has since been swapped for another
    // must not be written into the new one.
    if (!RequestedDeviceConnected()) {
        EndWith(kHistoryFailed, MessageId::NoPackage, MessageIcon::Warning);
        return;
    }
    // Refused (device gone, empty image): nothing happens and nothing is shown.
    if (!cloud_.WithFirmwareImage(
            [this](const uint8_t* data, uint32_t length) { return deviceBase.RequestFirmwareWrite(length, data); }))
        EndSilently(kHistoryFailed);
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

void CTarvelDlg::StartFirmwareChange() {
    window_.EnableFirmwareList(false);
    window_.SetProgress(0);
    const bool twoStages = ChangeResourceLength() != 0 && (resource.IsReady() || turbine.IsReady());
    window_.SetProgressRange(twoStages ? kRangeTwoStages : kRangeOneStage);
}

void CTarvelDlg::FinishStageOne(int32_t value) {
    if (value == 0) {
        window_.SetProgress(0);
        FailureTone();
        EndWith(kHistoryFailed, ResultMessage(false, upgrading), MessageIcon::Error);
        window_.EnableFirmwareList(true);
        return;
    }
    // Stage two: the worker of this device type copies the resource image
    // and reports its own begin, progress and end.
    if (resource.IsReady() && WithChangeResource([this](const uint8_t* data, uint32_t length) {
            return length ? resource.SetImage(data, length) : 0;
        }))
        return;
    if (turbine.IsReady() && WithChangeResource([this](const uint8_t* data, uint32_t length) {
            return length ? turbine.SetImage(data, length) : 0;
        }))
        return;
    SuccessTone();
    window_.SetProgress(0);
    EndWith(kHistoryOk, ResultMessage(true, upgrading), MessageIcon::Information);
    window_.EnableFirmwareList(true);
}

void CTarvelDlg::FinishFirmwareChange(int32_t value) {
    window_.EnableFirmwareList(true);
    window_.SetProgress(0);
    EndChange(value != 0);
}

void CTarvelDlg::EndChange(bool success) {
    if (success) {
        SuccessTone();
        EndWith(kHistoryOk, ResultMessage(true, upgrading), MessageIcon::Information);
    } else {
        FailureTone();
        EndWith(kHistoryFailed, ResultMessage(false, upgrading), MessageIcon::Error);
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

void CTarvelDlg::Message(MessageId id, MessageIcon icon) { window_.ShowMessage(MessageText(id, chinese), icon); }

void CTarvelDlg::EndWith(const char* result, MessageId id, MessageIcon icon) {
    history_.End(result, MessageText(id, chinese), RunningVersion());
    Message(id, icon);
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
    CMDevice record;
    record.deviceType = deviceBase.deviceType;
    record.hardwareVersion = deviceBase.hardwareVersion;
    record.inBootLoader = deviceBase.inBootLoader;
    record.versionMajor = deviceBase.versionMajor;
    record.versionMinor = deviceBase.versionMinor;
    record.versionPatch = deviceBase.versionPatch;
    s.model = record.GetModelName();
    s.versionBefore = RunningVersion();
    return s;
}

// --- The hidden gesture ----------------------------------------------------

void CTarvelDlg::OnDebugGesture() {
    if (debugMode) return;
    debugMode = 1;
    cloud_.SetDebugListing(true);
    window_.SetTitle(std::string(kTarvelTitle) + kDebugTitleSuffix);
    if (cloud_.LoggedIn() && DevicePresent()) cloud_.RequestFirmwareList();
}
