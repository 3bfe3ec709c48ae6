// Consecutive firmware changes, up and down, by one controller in this
// process (through the recording front end) against tarvel-devsim and
// tarvel-server: every change succeeds with the flash byte-identical to its
// image, and resident memory, open descriptors and threads stay flat.
// TARVEL_SOAK_CHANGES sets the number of changes (`make soak` runs 200).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/recording_window_fixture.h"
#include "app/tarvel_dlg.h"
#include "e2e_fixture.h"

namespace {

using namespace e2e;

constexpr int kDefaultChanges = 20;
// Changes before the first figures: buffers, the zlib state and the
// sockets settle in the first ones.
constexpr int kWarmUpChanges = 3;
// Resident memory may grow by the allocator's own slack (a few pages here:
// 4 KiB over 20 changes) and by half the smaller image per change after the
// warm-up; a leak of one image (or of any buffer that holds one) per change
// grows it by the whole image each time, and passes the bound after a few
// changes.
constexpr size_t kRssSlackKiB = 16;
constexpr size_t kFdSlack = 2;
// AddressSanitizer keeps freed memory in quarantine, so resident memory grows
// there without a leak; its leak checker covers that build instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRssMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kRssMeaningful = false;
#else
constexpr bool kRssMeaningful = true;
#endif
#else
constexpr bool kRssMeaningful = true;
#endif
constexpr auto kStepTimeout = 20s;

int Changes() {
    const char* v = std::getenv("TARVEL_SOAK_CHANGES");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : kDefaultChanges;
}

// The three numbers of a version text (" 2.00.01", "APP:V2.00.01", "2.0.1").
std::vector<int> VersionNumbers(const std::string& text) {
    std::vector<int> out;
    for (size_t i = 0; i < text.size();) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        out.push_back(std::atoi(text.substr(i, end - i).c_str()));
        i = end;
    }
    return out;
}

// The row of `version` in the latest list the window was given, or -1.
int RowOf(RecordingWindow& window, const std::string& version) {
    const std::vector<std::string> fills = window.Calls("fill");
    if (fills.empty()) return -1;
    const std::string& last = fills.back();
    if (last.rfind("0|", 0) != 0) return -1;
    int row = 0;
    for (size_t at = 2; at <= last.size(); ++row) {
        const size_t end = std::min(last.find('|', at), last.size());
        if (VersionNumbers(last.substr(at, end - at)) == VersionNumbers(version)) return row;
        at = end + 1;
    }
    return -1;
}

// The last calls of the window, for a failure's report.
std::string Recent(RecordingWindow& window, size_t n = 16) {
    const std::vector<std::string> calls = window.Calls();
    std::string out;
    for (size_t i = calls.size() > n ? calls.size() - n : 0; i < calls.size(); ++i) out += calls[i] + "\n";
    return out;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(Soak, ConsecutiveChangesStayCorrectAndFlat) {
#if !defined(TARVEL_DEVSIM_PATH) || !defined(TARVEL_SERVER_PATH)
    GTEST_SKIP() << "the simulators are not built";
#else
    const int changes = Changes();
    TempDir dir;
    Server server;
    Devsim devsim;
    ASSERT_TRUE(server.Start(dir));
    ASSERT_TRUE(devsim.Start(dir, {"--type", "2", "--flash-out", dir.Path("flash.bin")})) << devsim.Error();

    const size_t threadsBefore = ThreadCount();
    size_t rssStart = 0, fdStart = 0, rssEnd = 0, fdEnd = 0, rssPeak = 0;
    const auto started = Clock::now();
    {
        RecordingWindow window;
        CTarvelDlg dlg(window);
        TarvelSettings settings;
        settings.link.hidEnabled = false;
        settings.link.uartEnabled = false;
        settings.link.linkServicePort = devsim.Port();
        settings.cloudHost = "127.0.0.1";
        settings.cloudPort = server.Port();
        settings.cloudAccount = DemoAccount();
        settings.cloudPassword = DemoPassword();
        dlg.OnInitDialog(settings, 1033);

        const std::string versions[] = {"2.0.1", "1.2.0"};
        for (int i = 0; i < changes; ++i) {
            const std::string& version = versions[i % 2];
            int row = -1;
            ASSERT_TRUE(WaitUntil([&] { return (row = RowOf(window, version)) >= 0; }, kStepTimeout))
                << "change " << i << ": no list with " << version << "\n" << Recent(window);
            window.Clear();
            dlg.OnListDblClick(row);
            ASSERT_TRUE(WaitUntil([&] { return !window.Calls("message").empty(); }, kStepTimeout))
                << "change " << i << " did not end";
            const std::string message = window.Calls("message").front();
            ASSERT_NE(message.find("success!"), std::string::npos) << "change " << i << ": " << message;
            // The controller back in its application (the simulator keeps its
            // version number whatever it is given), and its list asked for again.
            ASSERT_TRUE(WaitUntil(
                [&] {
                    // The list may come before or after the version text:
                    // both are reported on different threads.
                    const std::vector<std::string> versions = window.Calls("version");
                    const bool back = !versions.empty() && versions.back().rfind("APP", 0) == 0;
                    bool listed = false;
                    for (const std::string& f : window.Calls("fill"))
                        if (f.rfind("0|", 0) == 0) listed = true;
                    return back && listed;
                },
                kStepTimeout))
                << "change " << i << ": the controller did not come back\n" << Recent(window);
            ASSERT_EQ(CompareFlash(ReadFile(dir.Path("flash.bin")), DemoFirmware(2, version)), "") << "change " << i;
            rssPeak = std::max(rssPeak, ResidentKiB());
            if (i + 1 == kWarmUpChanges || (changes <= kWarmUpChanges && i == 0)) {
                rssStart = ResidentKiB();
                fdStart = OpenFds();
            }
            if ((i + 1) % 20 == 0)
                std::printf("soak: %d changes, VmRSS %zu KiB, %zu descriptors, %zu threads\n", i + 1, ResidentKiB(),
                            OpenFds(), ThreadCount());
        }
        rssEnd = ResidentKiB();
        fdEnd = OpenFds();
        dlg.Close();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("soak: %d changes in %.1f s; after warm-up VmRSS %zu -> %zu KiB (peak %zu), descriptors %zu -> %zu\n",
                changes, seconds, rssStart, rssEnd, rssPeak, fdStart, fdEnd);
    if (kRssMeaningful) {
        const size_t smallerImage = std::min(DemoFirmware(2, "2.0.1").size(), DemoFirmware(2, "1.2.0").size());
        ASSERT_GT(smallerImage, 0u);
        const size_t measured = static_cast<size_t>(std::max(changes - kWarmUpChanges, 1));
        const size_t boundKiB = kRssSlackKiB + measured * smallerImage / 2 / 1024;
        EXPECT_LE(rssEnd, rssStart + boundKiB) << "bound " << boundKiB << " KiB over " << measured << " changes";
    }
    EXPECT_LE(fdEnd, fdStart + kFdSlack);
    // Every worker of the controller has ended with it.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threadsBefore; }, 5s))
        << ThreadCount() << " threads, " << threadsBefore << " before";
#endif
}

}  // namespace
