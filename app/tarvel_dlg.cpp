#include "app/tarvel_dlg.h"

#include "app/language.h"
#include "device/cm_device.h"
#include "support/precise_delay.h"

namespace {

// Pause between showing a new device and asking for its catalogue.
constexpr uint32_t kCatalogueRequestDelayMs = 50;

}  // namespace

CTarvelDlg::CTarvelDlg(WindowOps& window)
    : window_(window), cloud_(client),
      session_({deviceBase, resource, turbine, cloud_}, [this](const std::string& text) {
          return !closed_ && window_.AskConfirm(text);
      }) {
    // The window's reactions come first: a front end that listens too
    // hears of a change's end after its message was shown.
    session_.AddListener(this);
}

CTarvelDlg::~CTarvelDlg() {
    closed_ = true;
    // Workers first, then the device link they use, then the client.
    // Members would be destroyed in the reverse of their declaration
    // (resource, turbine, device base, client), which is this order; the
    // explicit stops make sure no worker thread is still reporting while the
    // next one goes away.
    resource.Stop();
    turbine.Stop();
    // The poll thread reports the firmware write to the change session,
    // which goes before the device base does: it ends here, while the
    // session is still whole.
    deviceBase.running = 0;
    deviceBase.pollThread.Stop();
    // A change still open when the window goes is recorded as abandoned.
    session_.Close();
}

int CTarvelDlg::OnInitDialog(const TarvelSettings& settings, uint16_t systemLangId) {
    langId = systemLangId;
    window_.SetTitle(kTarvelTitle);
    chinese = IsChineseLanguage(langId) ? 1 : 0;
    // Every text of the controller and its face from here on; a face that
    // spoke before (its settings' warnings) chose the same from the same
    // identifier.
    ChooseLanguage(LanguageOf(langId));

    cloud_.SetEventHandler(&CTarvelDlg::OnClientEvent, this);
    turbine.SetDeviceLink(&deviceBase);
    turbine.SetListener(&CDeviceTurbine::OnDeviceEvent, &turbine);
    resource.SetDeviceLink(&deviceBase);
    resource.SetListener(&CDeviceResource::OnDeviceEvent, &resource);

    deviceBase.deviceGroupFilter = 0;
    deviceBase.SetGlobalListener(&CTarvelDlg::OnDeviceEvent, this);
    deviceBase.Configure(settings.link);
    // No device of interest before the poll thread runs: a controller it
    // identifies at once sets its own, which a later clear would erase (the
    // catalogue would then never be asked for until a replug).
    cloud_.SetDeviceOfInterest(kCloudNone, kCloudNone);
    deviceBase.StartThreads();
    if (startPause_.count() > 0) PreciseDelay(startPause_);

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
    session_.Close();
}

std::string CTarvelDlg::ServiceAddress() const {
    std::lock_guard hold(serviceLock_);
    return serviceHost_ + ":" + std::to_string(servicePort_);
}

void CTarvelDlg::ApplyCloudSettings(const TarvelSettings& settings) {
    // The debug listing, once on, stays on. The device of interest stays
    // too: the login with the new settings brings its catalogue.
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
        case NotifyWriteBegin:
        case NotifyWriteProgress:
        case NotifyWriteEnd:
        case NotifyResourceWriteBegin:
        case NotifyTurbineWriteBegin:
        case NotifyResourceWriteProgress:
        case NotifyTurbineWriteProgress:
        case NotifyResourceWriteEnd:
        case NotifyTurbineWriteEnd: session_.OnDeviceEvent(code, value); break;
        default:
            // Codes 6, 400, 501, 502 and any other change nothing here.
            break;
    }
}

bool CTarvelDlg::DevicePresent() const { return deviceBase.linkUp && deviceBase.deviceOnline; }

CMDevice CTarvelDlg::ConnectedDevice() const { return RecordOf(deviceBase.Identity()); }

void CTarvelDlg::UpdateDeviceInfo() {
    std::string model, version;
    if (DevicePresent()) {
        window_.SetLampColor(Lamp::Device, kColorGreen);
        CMDevice record = ConnectedDevice();
        cloud_.SetDeviceOfInterest(record.deviceType, record.hardwareVersion);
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

std::vector<std::string> CTarvelDlg::TakeLinkHints() { return linkHints_.TakeDue(deviceBase); }

void CTarvelDlg::CheckLinkAccess() {
    if (closed_) return;
    for (const std::string& text : TakeLinkHints()) {
        if (closed_) return;
        window_.ShowCodedMessage("adapter-unusable", text, MessageIcon::Warning);
    }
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

// --- The hidden gesture ----------------------------------------------------

void CTarvelDlg::OnDebugGesture() {
    if (debugMode) return;
    debugMode = 1;
    cloud_.SetDebugListing(true);
    window_.SetTitle(std::string(kTarvelTitle) + kDebugTitleSuffix);
    if (cloud_.LoggedIn() && DevicePresent()) cloud_.RequestFirmwareList();
}
