#include "app/tarvel_dlg.h"

#include "app/language.h"

CTarvelDlg::CTarvelDlg(WindowOps& window) : window_(window) {}

CTarvelDlg::~CTarvelDlg() {
    closed_ = true;
    // Workers first, then the device link they use, then the client.
    // Members would be destroyed in the reverse of their declaration
    // (resource, turbine, device base, client), which is this order; the
    // explicit stops make sure no worker thread is still reporting while the
    // next one goes away.
    resource.Stop();
    turbine.Stop();
}

int CTarvelDlg::OnInitDialog(const TarvelSettings& settings, uint16_t systemLangId) {
    langId = systemLangId;
    window_.SetTitle(kTarvelTitle);
    chinese = IsChineseLanguage(langId) ? 1 : 0;

    turbine.SetDeviceLink(&deviceBase);
    resource.SetDeviceLink(&deviceBase);

    deviceBase.deviceGroupFilter = 0;
    deviceBase.SetGlobalListener(&CTarvelDlg::OnDeviceEvent, this);
    deviceBase.Configure(settings.link);
    deviceBase.StartThreads();
    return 1;
}

void CTarvelDlg::Close() { closed_ = true; }

void CTarvelDlg::OnDeviceEvent(int32_t code, int32_t value, void* context) {
    static_cast<CTarvelDlg*>(context)->HandleDeviceEvent(code, value);
}

void CTarvelDlg::HandleDeviceEvent(int32_t code, int32_t /*value*/) {
    if (closed_) return;
    switch (code) {
        case NotifyLinkState:
            window_.SetLampColor(Lamp::Adapter, deviceBase.linkUp ? kColorGreen : kColorRed);
            break;
        default:
            // Codes 6, 400, 501, 502 and any other change nothing here.
            break;
    }
}
