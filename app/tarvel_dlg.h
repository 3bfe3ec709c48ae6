// The main window object: owns the four workers for its whole life, wires
// and starts them, turns their reports into window operations, and stops
// them in order when it is destroyed. It has no user interface of its own:
// every visible effect goes through the WindowOps it is given.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "app/settings.h"
#include "app/window_ops.h"
#include "cloud/ct_client.h"
#include "device/device_resource.h"
#include "device/device_turbine.h"
#include "link/device_base.h"

constexpr const char* kTarvelTitle = "Upgrade Tools V1.2.16";

class CTarvelDlg {
public:
    explicit CTarvelDlg(WindowOps& window);
    ~CTarvelDlg();
    CTarvelDlg(const CTarvelDlg&) = delete;
    CTarvelDlg& operator=(const CTarvelDlg&) = delete;

    // The initialisation hook: wires the workers, starts the device link and
    // the client. langId is the system default language identifier.
    int OnInitDialog(const TarvelSettings& settings, uint16_t langId);
    // The user closed the window: from now on reports have no visible effect.
    void Close();
    bool IsClosed() const { return closed_.load(); }

    // The device base's global listener.
    static void OnDeviceEvent(int32_t code, int32_t value, void* context);

    int debugMode = 0;
    int chinese = 0;
    uint16_t langId = 0;
    std::atomic<int> upgrading{0};

    // Declared in construction order; destroyed explicitly in the order
    // resource writer, turbine worker, device base, client.
    CTClient client;
    CDeviceBase deviceBase;
    CDeviceTurbine turbine;
    CDeviceResource resource;

private:
    void HandleDeviceEvent(int32_t code, int32_t value);

    WindowOps& window_;
    std::atomic<bool> closed_{false};
};
