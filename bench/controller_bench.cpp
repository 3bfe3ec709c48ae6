// The controller with every worker running and a front end that only keeps
// timestamps: how long the device takes to be reported online once the link
// service accepted, how long the catalogue takes to be shown once the login
// was accepted, and (with --hold) a process that sits idle with the device
// online and the service logged in, for the driver to measure its CPU time
// and wake-ups from outside.
//
//   controller_bench --link-port PORT --cloud-port PORT --account NAME [--hold SECONDS]
// The password comes from TARVEL_CLOUD_PASSWORD. Prints "key value" lines;
// with --hold it prints "ready" once the catalogue is shown, then waits.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/tarvel_dlg.h"
#include "app/window_ops.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kReadyTimeout = std::chrono::seconds(30);

// Keeps the first time each milestone was reached; everything else is
// dropped, so the front end costs nothing while the controller idles.
class StampingWindow : public WindowOps {
public:
    void SetLampColor(Lamp lamp, uint32_t color) override {
        if (color != kColorGreen) return;
        if (lamp == Lamp::Adapter) Stamp(linkUp);
        if (lamp == Lamp::Device) Stamp(deviceOnline);
        if (lamp == Lamp::Network) Stamp(loggedIn);
    }
    void SetModelText(const std::string&) override {}
    void SetVersionText(const std::string&) override {}
    void SetDescriptionText(const std::string&) override {}
    void FillFirmwareList(int result, const std::vector<FirmwareRow>& rows) override {
        if (result == 0 && !rows.empty()) Stamp(catalogueShown);
    }
    void ClearFirmwareList() override {}
    void EnableFirmwareList(bool) override {}
    void SetProgressRange(int) override {}
    void SetProgress(int) override {}
    void Beep(uint32_t, uint32_t) override {}
    void ShowMessage(const std::string&, MessageIcon) override {}
    bool AskConfirm(const std::string&) override { return false; }
    void SetTitle(const std::string&) override {}

    bool WaitReady() {
        std::unique_lock hold(lock_);
        return changed_.wait_for(hold, kReadyTimeout, [this] { return deviceOnline && catalogueShown; });
    }
    double Between(const std::optional<Clock::time_point>& a, const std::optional<Clock::time_point>& b) {
        std::lock_guard hold(lock_);
        return a && b ? std::chrono::duration<double, std::milli>(*b - *a).count() : -1;
    }

    std::optional<Clock::time_point> linkUp, deviceOnline, loggedIn, catalogueShown;

private:
    void Stamp(std::optional<Clock::time_point>& at) {
        std::lock_guard hold(lock_);
        if (!at) at = Clock::now();
        changed_.notify_all();
    }
    std::mutex lock_;
    std::condition_variable changed_;
};

int Usage() {
    std::fprintf(stderr, "usage: controller_bench --link-port PORT --cloud-port PORT --account NAME [--hold SECONDS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    TarvelSettings settings;
    settings.link.hidEnabled = false;
    settings.link.uartEnabled = false;
    settings.link.socketEnabled = true;
    int hold = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const char* value = argv[i + 1];
        if (arg == "--link-port") settings.link.linkServicePort = uint16_t(std::atoi(value));
        else if (arg == "--cloud-port") settings.cloudPort = uint16_t(std::atoi(value));
        else if (arg == "--account") settings.cloudAccount = value;
        else if (arg == "--hold") hold = std::atoi(value);
        else return Usage();
    }
    const char* password = std::getenv("TARVEL_CLOUD_PASSWORD");
    if (argc % 2 == 0 || !password) return Usage();
    settings.cloudHost = "127.0.0.1";
    settings.cloudPassword = password;

    StampingWindow window;
    int status = 0;
    {
        CTarvelDlg dlg(window);
        dlg.OnInitDialog(settings, 1033);
        if (!window.WaitReady()) {
            std::fprintf(stderr, "controller_bench: device or catalogue not shown in time\n");
            status = 1;
        } else {
            // The catalogue is asked for once both the device and the login
            // are known; its latency runs from the later of the two.
            auto from = window.loggedIn;
            const bool fromDevice = from && window.deviceOnline && *window.deviceOnline > *from;
            if (fromDevice) from = window.deviceOnline;
            std::printf("catalogue_from_device %d\n", fromDevice ? 1 : 0);
            std::printf("device_online_ms %.3f\n", window.Between(window.linkUp, window.deviceOnline));
            std::printf("catalogue_ms %.3f\n", window.Between(from, window.catalogueShown));
            std::printf("ready\n");
            std::fflush(stdout);
            if (hold > 0) std::this_thread::sleep_for(std::chrono::seconds(hold));
        }
        dlg.Close();
    }
    return status;
}
