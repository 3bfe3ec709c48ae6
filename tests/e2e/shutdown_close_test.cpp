// Closing the window in every phase of a change: the controller (driven in
// this process through the recording front end, against the simulators)
// closes promptly and leaves no thread behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "app/recording_window_fixture.h"
#include "app/tarvel_dlg.h"
#include "app/tarvel_dlg_probe.h"
#include "e2e_fixture.h"

using Probe = CTarvelDlgProbe;

namespace {

using namespace e2e;

// Covers Close() and the destructor together, since the clock stops only after the dialog is
// destroyed.
constexpr auto kCloseBound = 3s;

enum class Phase { Connecting, LoggingIn, Downloading, StageOne, StageTwo };

struct CloseCase {
    const char* name;
    Phase phase;
};

// The case by its name in test reports.
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

const CloseCase kCases[] = {
    {"Connecting", Phase::Connecting}, {"LoggingIn", Phase::LoggingIn}, {"Downloading", Phase::Downloading},
    {"StageOne", Phase::StageOne},     {"StageTwo", Phase::StageTwo},
};

// Reads the newest recorded call of `op` as a number. It gives -1 before the first such call, so a
// wait for progress above 5 cannot pass early.
int LastNumber(RecordingWindow& window, const std::string& op) {
    const std::vector<std::string> calls = window.Calls(op);
    return calls.empty() ? -1 : std::atoi(calls.back().c_str());
}

class CloseTest : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseTest, ClosesPromptlyWithNoThreadLeft) {
#if !defined(TARVEL_DEVSIM_PATH) || !defined(TARVEL_SERVER_PATH)
    GTEST_SKIP() << "the simulators are not built";
#else
    const CloseCase& c = GetParam();
    TempDir dir;
    Server server;
    Devsim devsim;
    // Both listeners exist in every case, but the dialog is given a port of theirs only in the
    // Connecting and LoggingIn phases, where no server is started.
    DeadListener blackHole(true), silent(false);
    // The delays stretch both write stages, so that the polling below still finds them running.
    std::vector<std::string> controller{"--type", "6", "--loader-block-delay", "15", "--turbine-block-busy-ms", "15"};
    if (c.phase == Phase::Downloading) {
        ASSERT_TRUE(server.Start(dir, {}, TARVEL_LARGE_CATALOGUE));
        controller = {"--type", "6", "--hw", "1"};
    } else if (c.phase != Phase::Connecting && c.phase != Phase::LoggingIn) {
        ASSERT_TRUE(server.Start(dir));
    }
    ASSERT_TRUE(devsim.Start(dir, controller)) << devsim.Error();

    // Counted after the simulators have started and before the dialog exists, so any surplus at
    // the end comes from the dialog.
    const size_t threadsBefore = ThreadCount();
    // Declared before the dialog, which is built on a reference to it: if an assertion returns
    // early, the dialog is still destroyed first.
    auto window = std::make_unique<RecordingWindow>();
    auto dlg = std::make_unique<CTarvelDlg>(*window);
    TarvelSettings settings;
    // With HID and UART off, the simulator's link service port is the one way to a device,
    // whatever is plugged into the machine.
    settings.link.hidEnabled = false;
    settings.link.uartEnabled = false;
    settings.link.linkServicePort = devsim.Port();
    settings.cloudHost = "127.0.0.1";
    settings.cloudPort = c.phase == Phase::Connecting ? blackHole.Port()
                         : c.phase == Phase::LoggingIn ? silent.Port()
                                                       : server.Port();
    settings.cloudAccount = DemoAccount();
    settings.cloudPassword = DemoPassword();
    dlg->OnInitDialog(settings, 1033);

    if (c.phase == Phase::Connecting || c.phase == Phase::LoggingIn) {
        ASSERT_TRUE(window->WaitFor("lamp:device=green", 20000));
        // The connection attempt is pending at the black hole; at the
        // silent service it is made and the login has gone out.
        CTClient& client = Probe::Client(*dlg);
        ASSERT_TRUE(WaitUntil([&] { return c.phase == Phase::Connecting ? client.Counters().connectAttempts > 0
                                                                         : client.Counters().framesSent > 0; },
                              20s));
    } else {
        // The first build of the list (the newest), once it is there.
        ASSERT_TRUE(WaitUntil([&] {
            // A fill record begins with the number of its list and a bar, so "0|" picks the first
            // list.
            for (const std::string& f : window->Calls("fill"))
                if (f.rfind("0|", 0) == 0) return true;
            return false;
        }, 30s));
        dlg->OnListDblClick(0);
        if (c.phase == Phase::StageOne) {
            ASSERT_TRUE(WaitUntil([&] { return LastNumber(*window, "progress") > 5; }, 30s));
        }
        if (c.phase == Phase::StageTwo) {
            ASSERT_TRUE(WaitUntil([&] {
                // The stage is told by the bar's position alone: with a range of 100, progress
                // must reach 61. The range check matters because -1 * 6 / 10 truncates to 0, which
                // a progress of 1 would pass.
                const int range = LastNumber(*window, "range");
                return range > 0 && LastNumber(*window, "progress") > range * 6 / 10;
            }, 60s));
        }
        // A message is the sign that a change has ended. Downloading has no wait of its own, so
        // its close follows the double click directly.
        ASSERT_TRUE(window->Calls("message").empty()) << "the change ended before the window was closed";
    }
    const auto closing = Clock::now();
    dlg->Close();
    dlg.reset();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closing);
    std::printf("close %s: %lld ms\n", c.name, static_cast<long long>(took.count()));
    EXPECT_LT(took, kCloseBound);
    // Polled, because the count may take a moment to drop after the dialog is gone.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threadsBefore; }, 2s))
        << ThreadCount() << " threads, " << threadsBefore << " before";
#endif
}

// The case names become test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(EveryPhase, CloseTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
