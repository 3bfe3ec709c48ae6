// tarvel-cli with a serial adapter present: a sysfs tree in the test's
// directory names tarvel-devsim's pty as the Vexilo serial port, so the
// link's port search finds it as it finds a USB serial port. Standard
// output stays the front end's (valid JSON with --json), and a port another
// program holds is told once on standard error.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim_process_fixture.h"

#if defined(TARVEL_CLI_PATH) && defined(TARVEL_DEVSIM_PATH)

namespace {

namespace fs = std::filesystem;

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class CliSerialE2E : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = FreshDirectory("cli_serial_e2e");
        std::string line;
        ASSERT_TRUE(device_.Start(TARVEL_DEVSIM_PATH, {"--pty", "--type", "2", "--hw", "1", "--app-version", "1.2.0"},
                                  "/dev/", &line));
        pty_ = line;
        // A CDC ACM interface of the adapter's USB serial device, its tty
        // node the pty.
        const fs::path sys = fs::path(dir_) / "sys";
        const fs::path usb = sys / "devices" / "usb1" / "1-3";
        const fs::path interface = usb / "1-3:1.0";
        fs::create_directories(interface);
        std::ofstream(usb / "idVendor") << "16c0\n";
        std::ofstream(usb / "idProduct") << "06f6\n";
        std::ofstream(usb / "product") << "Vexilo Serial\n";
        const fs::path tty = sys / "class" / "tty" / "ttyACM0";
        fs::create_directories(tty);
        std::ofstream(tty / "uevent") << "MAJOR=136\nMINOR=3\nDEVNAME=" << pty_.substr(5) << "\n";
        fs::create_directory_symlink(fs::relative(interface, tty), tty / "device");
    }

    RunResult Cli(const std::vector<std::string>& args) {
        const std::vector<std::string> env = {
            "TARVEL_SYSFS_ROOT=" + dir_ + "/sys",
            // Neither a link service nor a firmware service: only the port.
            "TARVEL_LINK_PORT=1",
            "TARVEL_CLOUD_HOST=127.0.0.1",
            "TARVEL_CLOUD_PORT=1",
            "XDG_CONFIG_HOME=" + dir_,
            "LANG=C",
            "LC_ALL=",
            "LC_MESSAGES=",
        };
        return RunProgram(TARVEL_CLI_PATH, args, env);
    }

    SimProcess device_;
    std::string pty_;
    std::string dir_;
};

TEST_F(CliSerialE2E, JsonStatusStaysJsonWithTheSerialAdapter) {
    const RunResult r = Cli({"--timeout", "20", "--json", "status"});
    ASSERT_EQ(r.status, 0) << r.err;
    // One JSON object, nothing else: the port's trace line is the log's.
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0].front(), '{') << r.out;
    EXPECT_EQ(lines[0].back(), '}') << r.out;
    EXPECT_NE(lines[0].find("\"deviceType\":2,"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("FriendName"), std::string::npos);
    EXPECT_EQ(r.err.find("FriendName"), std::string::npos);
}

TEST_F(CliSerialE2E, APortAnotherProgramHoldsIsToldOnce) {
    // Another program has the port, locked as the tool itself locks it.
    const int other = ::open(pty_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    const RunResult r = Cli({"--timeout", "3", "status"});
    ::close(other);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(Count(r.err, "The Vexilo serial port (" + pty_ + ") is in use by another program."), 1u) << r.err;
    EXPECT_EQ(r.out, "");
}

}  // namespace

#endif
