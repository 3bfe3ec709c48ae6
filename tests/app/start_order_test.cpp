// The start-up's order against the real simulators: the device of
// interest is cleared before the device threads start, so a controller
// identified while the start-up is still going on (a pause injected right
// after the threads start) keeps the device of interest it set, and its
// catalogue comes once the client has logged in.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "app/tarvel_dlg.h"
#include "recording_window_fixture.h"
#include "sim_process_fixture.h"
#include "tarvel_dlg_probe.h"

using Probe = CTarvelDlgProbe;

#if defined(TARVEL_SERVER_PATH) && defined(TARVEL_DEVSIM_PATH)

namespace {

const std::string kCatalogue = std::string(TARVEL_BINARY_DIR) + "/sim/server/demo-catalogue";
const std::string kAccounts = std::string(TARVEL_BINARY_DIR) + "/sim/server/demo-accounts";

TEST(StartOrder, ControllerFoundDuringTheStartGetsItsCatalogue) {
    SimProcess server, devsim;
    std::string line;
    ASSERT_TRUE(server.Start(TARVEL_SERVER_PATH,
                             {"--catalogue", kCatalogue, "--accounts", kAccounts, "--port", "0", "--quiet"},
                             "listening ", &line));
    const int serverPort = PortOfLine(line);
    ASSERT_TRUE(devsim.Start(TARVEL_DEVSIM_PATH, {"--port", "0", "--type", "2"}, "listening ", &line));
    const int linkPort = PortOfLine(line);

    TarvelSettings s;
    s.link.hidEnabled = s.link.uartEnabled = false;
    s.link.linkServicePort = static_cast<uint16_t>(linkPort);
    s.cloudHost = "127.0.0.1";
    s.cloudPort = static_cast<uint16_t>(serverPort);
    RecordingWindow window;
    CTarvelDlg dlg(window);
    // Long enough for the link to connect and the controller to be
    // identified before the start-up goes on.
    Probe::SetStartPause(dlg, std::chrono::milliseconds(1500));
    dlg.OnInitDialog(s, 1033);
    EXPECT_TRUE(window.WaitFor("lamp:device=green", 0)) << "not identified during the pause";
    ASSERT_TRUE(window.WaitFor("lamp:network=green", 20000));
    const auto filled = [&] {
        const auto fills = window.Calls("fill");
        return std::any_of(fills.begin(), fills.end(), [](const std::string& f) { return f.rfind("0|", 0) == 0; });
    };
    for (int i = 0; i < 2000 && !filled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(filled()) << ::testing::PrintToString(window.Calls("fill"));
}

}  // namespace

#endif
