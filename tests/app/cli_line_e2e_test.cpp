// tarvel-cli line end to end: two simulated controllers, each behind a
// serial port of its own (tarvel-devsim's ptys), and tarvel-server with its
// demo catalogue. One line changes both side by side; each output line
// says which adapter it is of, and the history holds a record per adapter.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim_process_fixture.h"

#if defined(TARVEL_CLI_PATH) && defined(TARVEL_SERVER_PATH) && defined(TARVEL_DEVSIM_PATH)

namespace {

namespace fs = std::filesystem;

// The server serves this folder and the tests read the expected image out of it, so both sides
// compare against the same bytes.
const std::string kCatalogue = std::string(TARVEL_BINARY_DIR) + "/sim/server/demo-catalogue";
const std::string kAccounts = std::string(TARVEL_BINARY_DIR) + "/sim/server/demo-accounts";
// The type-2/hw-1 part must match the --type 2 --hw 1 that SetUp gives the simulated controllers;
// otherwise the tests would compare the flash with an image meant for another device.
const std::string kFirmware201 = kCatalogue + "/type-2/hw-1/2.0.1/firmware.bin";

// getline drops the newline and yields nothing after a final one: "a\nb\n" gives {"a", "b"}. So
// back() is the last printed line and not an empty string, while empty output gives an empty
// vector, which callers must rule out before they call back().
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A controller's flash is kept in whole blocks: the image, then padding.
bool Holds(const std::string& written, const std::string& expected) {
    // An empty image would be a prefix of anything, so it counts as not held. The bytes after the
    // image are not looked at.
    return !expected.empty() && written.size() >= expected.size() && written.compare(0, expected.size(), expected) == 0;
}

// Starts one server for the whole suite but two new controllers for each test, so a flash written
// by one test is not seen by the next. Tests run the client through Cli(), which points it at the
// server and at this test's folder, and then read the flash files and the history.
class CliLineE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new SimProcess;
        std::string line;
        // Port 0 lets the system pick a free port, so the real number is known only from the
        // "listening " line the server prints. Cli() passes it on to the client.
        ASSERT_TRUE(server_->Start(TARVEL_SERVER_PATH,
                                   {"--catalogue", kCatalogue, "--accounts", kAccounts, "--port", "0", "--quiet"},
                                   "listening ", &line));
        serverPort_ = PortOfLine(line);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        // The folder comes first because Flash(i) builds its path from dir_.
        dir_ = FreshDirectory("cli_line_e2e");
        for (int i = 0; i < 2; ++i) {
            std::string line;
            ASSERT_TRUE(devices_[i].Start(TARVEL_DEVSIM_PATH,
                                          {"--pty", "--type", "2", "--hw", "1", "--app-version", "1.2.0",
                                           "--flash-out", Flash(i)},
                                          "/dev/", &line));
            // The whole line is taken as the device path; the tests pass it to --adapter and
            // UsbSysfs() cuts its "/dev/" off.
            pty_[i] = line;
        }
    }

    std::string Flash(int i) const { return dir_ + "/flash" + std::to_string(i) + ".bin"; }

    // Both ptys as CDC ACM ports of two USB serial interfaces of the
    // adapter, at USB ports 1-3 and 1-4, in a sysfs tree of the test's own.
    std::string UsbSysfs() const {
        const fs::path sys = fs::path(dir_) / "sys";
        for (int i = 0; i < 2; ++i) {
            // Controller 0 gets port 1-3 and controller 1 gets port 1-4, the names the tests
            // expect in the output and the history.
            const std::string port = "1-" + std::to_string(3 + i);
            const fs::path usb = sys / "devices" / "usb1" / port;
            const fs::path interface = usb / (port + ":1.0");
            fs::create_directories(interface);
            std::ofstream(usb / "idVendor") << "16c0\n";
            std::ofstream(usb / "idProduct") << "06f6\n";
            std::ofstream(usb / "serial") << "VS-" << i << "\n";
            const fs::path tty = sys / "class" / "tty" / ("ttyACM" + std::to_string(i));
            fs::create_directories(tty);
            // DEVNAME is relative to /dev, hence substr(5): "/dev/pts/7" becomes "pts/7". The
            // entry is called ttyACM0, yet it leads to the pty of the simulator.
            std::ofstream(tty / "uevent") << "MAJOR=166\nMINOR=" << i << "\nDEVNAME=" << pty_[i].substr(5) << "\n";
            // The link target is relative to the folder holding the link, here
            // ../../../devices/usb1/1-3/1-3:1.0 for the first port. Both folders have to exist by
            // now, since the link is what ties the tty to its USB port and serial number.
            fs::create_directory_symlink(fs::relative(interface, tty), tty / "device");
        }
        return sys.string();
    }

    // Without a sysfs argument the root is a folder this fixture does not create, so the ptys have
    // no USB port path and are named by their device path. Config and state both live in dir_, so
    // History() reads back what an earlier call of the same test recorded.
    RunResult Cli(const std::vector<std::string>& args, const std::string& sysfs = "") {
        std::vector<std::string> env = {
            "TARVEL_CLOUD_HOST=127.0.0.1",
            "TARVEL_CLOUD_PORT=" + std::to_string(serverPort_),
            "TARVEL_CLOUD_ACCOUNT=guest",
            "TARVEL_CLOUD_PASSWORD=570918",
            // No link service: the serial ports alone.
            "TARVEL_LINK_PORT=1",
            "TARVEL_SYSFS_ROOT=" + (sysfs.empty() ? dir_ + "/no-sys" : sysfs),
            "XDG_CONFIG_HOME=" + dir_,
            "XDG_STATE_HOME=" + dir_,
            "LANG=C",
            "LC_ALL=",
            "LC_MESSAGES=",
        };
        // The default timeout goes in front, so a test can put its own --timeout after it.
        std::vector<std::string> all = {"--timeout", "20"};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram(TARVEL_CLI_PATH, all, env);
    }

    // The records as `history --json` gives them.
    std::vector<nlohmann::json> History() {
        const RunResult r = Cli({"history", "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        // Parsing with exceptions off turns bad output into a value that is no array: the
        // expectation below fails and the caller gets an empty vector.
        const nlohmann::json array = nlohmann::json::parse(r.out, nullptr, false);
        EXPECT_TRUE(array.is_array()) << r.out;
        return array.is_array() ? array.get<std::vector<nlohmann::json>>() : std::vector<nlohmann::json>{};
    }

    static SimProcess* server_;
    static int serverPort_;
    SimProcess devices_[2];
    std::string pty_[2];
    std::string dir_;
};

SimProcess* CliLineE2E::server_ = nullptr;
int CliLineE2E::serverPort_ = 0;

TEST_F(CliLineE2E, ALineChangesBothControllers) {
    // --count 1 ends each adapter's run after one unit, so the command ends by itself.
    const RunResult r = Cli({"line", "2.0.1", "--yes", "--count", "1", "--adapter", pty_[0], "--adapter", pty_[1]});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string image = ReadWholeFile(kFirmware201);
    const std::string written[2] = {ReadWholeFile(Flash(0)), ReadWholeFile(Flash(1))};
    EXPECT_TRUE(Holds(written[0], image));
    // Only the first flash is compared with the image; this equality carries the result over to
    // the second, padding included.
    EXPECT_EQ(written[0], written[1]) << "both controllers hold the same bytes";

    // Every line is one adapter's, but the summary over both.
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Line: 2 adapter(s); units: 2 ok, 0 failed, 0 skipped.");
    std::set<std::string> summaries;
    // The last line is the summary over both adapters and carries no prefix, so the loop stops one
    // short of it.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const bool first = lines[i].rfind("[" + pty_[0] + "] ", 0) == 0;
        const bool second = lines[i].rfind("[" + pty_[1] + "] ", 0) == 0;
        EXPECT_TRUE(first || second) << lines[i];
        // The set holds whole lines with their adapter prefix, so two entries mean one summary
        // from each adapter; the same line printed twice would count once.
        if (lines[i].find("Units: 1 ok, 0 failed, 0 skipped.") != std::string::npos) summaries.insert(lines[i]);
    }
    EXPECT_EQ(summaries.size(), 2u) << r.out;

    const std::vector<nlohmann::json> records = History();
    ASSERT_EQ(records.size(), 2u);
    std::set<std::string> adapters;
    for (const auto& record : records) {
        EXPECT_EQ(record["result"], "ok");
        EXPECT_EQ(record["versionAfter"], "2.0.1");
        adapters.insert(record["adapter"].get<std::string>());
    }
    // With exactly two records, two different names prove one record per adapter; two records of
    // one adapter would leave a single name here.
    EXPECT_EQ(adapters, (std::set<std::string>{pty_[0], pty_[1]}));
}

// Without --adapter the line takes every adapter that can be opened, each
// by its USB port path; with --json every line is an object naming it.
TEST_F(CliLineE2E, EveryAdapterListedAsOkByItsPort) {
    const std::string sys = UsbSysfs();
    RunResult r = Cli({"adapters", "--json"}, sys);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto list = nlohmann::json::parse(r.out);
    // Array order counts in this comparison while the order of keys does not: 1-3 has to be listed
    // before 1-4.
    EXPECT_EQ(list, nlohmann::json::parse(R"([
        {"kind":"serial","port":"1-3","serial":"VS-0","node":")" + pty_[0] + R"(","state":"ok"},
        {"kind":"serial","port":"1-4","serial":"VS-1","node":")" + pty_[1] + R"(","state":"ok"}])"));

    r = Cli({"--json", "line", "2.0.1", "--yes", "--count", "1"}, sys);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    std::set<std::string> unitsOk;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const auto j = nlohmann::json::parse(lines[i]);
        ASSERT_TRUE(j.contains("adapter")) << lines[i];
        if (j["type"] == "unit" && j["result"] == "ok") unitsOk.insert(j["adapter"].get<std::string>());
    }
    EXPECT_EQ(unitsOk, (std::set<std::string>{"1-3", "1-4"}));
    const auto summary = nlohmann::json::parse(lines.back());
    EXPECT_EQ(summary["type"], "summary");
    EXPECT_EQ(summary["ok"], 2);
    EXPECT_EQ(summary["status"], 0);
    EXPECT_EQ(summary["adapters"].size(), 2u);
    std::set<std::string> recorded;
    // The history names the USB port path here, not the pty, because the adapters were found
    // through the sysfs tree.
    for (const auto& record : History()) recorded.insert(record["adapter"].get<std::string>());
    EXPECT_EQ(recorded, (std::set<std::string>{"1-3", "1-4"}));
}

// One adapter that never comes: its run times out, the other adapter's
// controller is changed all the same, and the line does not end with 0.
TEST_F(CliLineE2E, AnAdapterThatNeverComesFailsTheLineAlone) {
    const RunResult r = Cli({"--timeout", "2", "line", "2.0.1", "--yes", "--count", "1", "--adapter", pty_[0],
                             "--adapter", dir_ + "/no-such-port"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_TRUE(Holds(ReadWholeFile(Flash(0)), ReadWholeFile(kFirmware201)));
    EXPECT_NE(r.err.find("[" + dir_ + "/no-such-port] Timed out waiting for the Vexilo adapter " + dir_ +
                         "/no-such-port."),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("[" + dir_ + "/no-such-port] No adapter plugged in matches " + dir_ +
                         "/no-such-port: waiting for it."),
              std::string::npos)
        << r.err;
    // The missing adapter counts among the adapters but adds no failed unit, so the exit status
    // and stderr are what tell of it.
    EXPECT_NE(r.out.find("Line: 2 adapter(s); units: 1 ok, 0 failed, 0 skipped."), std::string::npos) << r.out;
}

// Two serial ports sold with one serial number: the selector names both,
// and nothing is opened.
TEST_F(CliLineE2E, ASelectorNamingTwoAdaptersIsAUsageError) {
    const std::string sys = UsbSysfs();
    // Overwrites the VS-1 that UsbSysfs() wrote, so it has to come after that call.
    std::ofstream(fs::path(sys) / "devices" / "usb1" / "1-4" / "serial") << "VS-0\n";
    // The selector is tried before the command and after it, for a single-adapter command and for
    // line.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--adapter", "VS-0", "status"},
          std::vector<std::string>{"line", "2.0.1", "--yes", "--adapter", "VS-0"}}) {
        const RunResult r = Cli(args, sys);
        EXPECT_EQ(r.status, 2) << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find("The adapter VS-0 matches 2 adapters (1-3 (" + pty_[0] + "), 1-4 (" + pty_[1] + "))"),
                  std::string::npos)
            << r.err;
    }
    // Empty flash files show that neither controller was written before the selector was refused.
    EXPECT_TRUE(ReadWholeFile(Flash(0)).empty() && ReadWholeFile(Flash(1)).empty());
}

}  // namespace

#endif
