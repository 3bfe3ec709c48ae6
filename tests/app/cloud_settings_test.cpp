// New service settings through the controller, against the real firmware
// service: the device that is present keeps its place as the device of
// interest, so the login with the new settings brings its catalogue
// without the controller being replugged; a lost connection does the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "app/tarvel_dlg.h"
#include "recording_window_fixture.h"
#include "sim_process_fixture.h"
#include "tarvel_dlg_probe.h"

using Probe = CTarvelDlgProbe;

#if defined(TARVEL_SERVER_PATH)

namespace {

const std::string kCatalogue = std::string(TARVEL_BINARY_DIR) + "/sim/server/demo-catalogue";
const std::string kAccounts = std::string(TARVEL_BINARY_DIR) + "/sim/server/demo-accounts";

class CloudSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        TarvelSettings s = Settings(1);  // nothing listens there
        dlg.OnInitDialog(s, 1033);
        // The links never connect, so the poll thread must not declare the
        // device the test plays lost.
        Probe::DeviceBase(dlg).missLimit = 0xFFFFFFFF;
        CDeviceBase& b = Probe::DeviceBase(dlg);
        b.OnLinkState(1, LinkSocket);
        b.StoreIdentity({.deviceType = 2, .hardwareVersion = 1, .versionMajor = 1});
        b.SetDeviceOnline(1);
        ASSERT_TRUE(window.WaitFor("description:"));
    }

    static TarvelSettings Settings(int cloudPort) {
        TarvelSettings s;
        s.link.hidEnabled = s.link.uartEnabled = s.link.socketEnabled = false;
        s.cloudHost = "127.0.0.1";
        s.cloudPort = static_cast<uint16_t>(cloudPort);
        return s;
    }

    int StartServer(SimProcess& server) {
        std::string line;
        EXPECT_TRUE(server.Start(TARVEL_SERVER_PATH,
                                 {"--catalogue", kCatalogue, "--accounts", kAccounts, "--port", "0", "--quiet"},
                                 "listening ", &line));
        return PortOfLine(line);
    }

    // Fills of the list with at least one row.
    size_t FilledLists() {
        const auto fills = window.Calls("fill");
        return std::count_if(fills.begin(), fills.end(), [](const std::string& f) { return f.rfind("0|", 0) == 0; });
    }
    bool WaitForFilledList() {
        for (int i = 0; i < 1000 && FilledLists() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return FilledLists() > 0;
    }

    RecordingWindow window;
    CTarvelDlg dlg{window};
};

TEST_F(CloudSettingsTest, CorrectedSettingsBringTheCatalogueOfThePresentDevice) {
    SimProcess server;
    const int port = StartServer(server);
    EXPECT_EQ(FilledLists(), 0u);
    dlg.ApplyCloudSettings(Settings(port));
    ASSERT_TRUE(window.WaitFor("lamp:network=green"));
    ASSERT_TRUE(WaitForFilledList()) << ::testing::PrintToString(window.Calls("fill"));
    EXPECT_EQ(window.Calls("clear").size(), 0u);

    // The service goes away and comes back on the same port: the new login
    // brings the catalogue again.
    window.Clear();
    server.Stop();
    SimProcess again;
    std::string line;
    ASSERT_TRUE(again.Start(TARVEL_SERVER_PATH,
                            {"--catalogue", kCatalogue, "--accounts", kAccounts, "--port", std::to_string(port),
                             "--quiet"},
                            "listening ", &line));
    ASSERT_TRUE(window.WaitFor("lamp:network=green"));
    ASSERT_TRUE(WaitForFilledList());
}

}  // namespace

#endif
