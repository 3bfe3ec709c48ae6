// The controller's workers and flags, for tests that play a worker's part:
// the poll thread setting the device's identity, the client's decoders
// filling their records, a confirmed change's direction. The front ends use
// the controller's interface only.
#pragma once

#include "app/tarvel_dlg.h"

struct CTarvelDlgProbe {
    static CTClient& Client(CTarvelDlg& dlg) { return dlg.client; }
    static CDeviceBase& DeviceBase(CTarvelDlg& dlg) { return dlg.deviceBase; }
    static CDeviceResource& Resource(CTarvelDlg& dlg) { return dlg.resource; }
    static CDeviceTurbine& Turbine(CTarvelDlg& dlg) { return dlg.turbine; }
    static CChangeSession& Session(CTarvelDlg& dlg) { return dlg.session_; }
    // As a confirmed change would leave it (1 upgrade, 0 downgrade).
    static void SetUpgrading(CTarvelDlg& dlg, int upgrading) { dlg.session_.SetUpgrading(upgrading != 0); }
    // A pause in OnInitDialog right after the device threads start.
    static void SetStartPause(CTarvelDlg& dlg, std::chrono::milliseconds pause) { dlg.startPause_ = pause; }
    // As OnInitDialog would for a Chinese system language.
    static void SetChinese(CTarvelDlg& dlg, int chinese) {
        dlg.chinese = chinese;
        ChooseLanguage(chinese ? Language::Chinese : Language::English);
    }
};
