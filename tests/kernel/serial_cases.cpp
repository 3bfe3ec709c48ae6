// The serial backend (link/os/serial_linux.cpp) through a real USB serial
// driver: QEMU's usb-serial is an FTDI chip on the guest's xHCI, driven by
// usbserial and ftdi_sio, and the simulated controller that
// scripts/kernel-test.sh runs on the host's end of its chardev answers the
// serial link's frames. Both cases change that one controller, each from
// whatever state the other left it in.
#include <gtest/gtest.h>

#include <filesystem>

#include "kernel_fixture.h"

namespace kernelcase {
namespace {

namespace fs = std::filesystem;

const char* const kSuccess = "Firmware upgrade success!";
const char* const kFailed = "Firmware upgrade Failed";

class SerialKernel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(e2e::WaitUntil([] { return fs::exists(kSerialNode); }, e2e::kReadyTimeout))
            << kSerialNode << " is missing: no FTDI chip on the guest's USB";
        ASSERT_TRUE(server_.Start(dir_));
    }

    std::vector<std::string> Change() const {
        return {"--serial", kSerialNode, "--yes", "--timeout", "60", "flash", VersionFor(2)};
    }

    // The controller on the host holds the image once its loader is left;
    // its flash file is written then, on the far side of 9p.
    void ExpectWritten() {
        const std::vector<uint8_t> image = e2e::DemoFirmware(2, VersionFor(2));
        std::string differs;
        const bool same = e2e::WaitUntil(
            [&] { return (differs = e2e::CompareFlash(e2e::ReadFile(SerialFlashPath()), image)).empty(); },
            e2e::kReadyTimeout);
        EXPECT_TRUE(same) << differs;
    }

    e2e::TempDir dir_;
    e2e::Server server_;
};

// A change through ftdi_sio, byte for byte; the driver reports the link's
// 100000 baud as the rate it set (an FTDI chip divides its clock for it
// exactly).
TEST_F(SerialKernel, AChangeThroughFtdiSioAtTheLinksRate) {
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/sys/class/tty/ttyUSB0/device/driver", ec).filename(), "ftdi_sio");
    const CliOutcome change = RunCli(dir_, CliArgs(dir_, server_.Port(), Change()));
    ASSERT_EQ(change.status, 0) << change.out << change.err;
    EXPECT_NE(change.out.find(kSuccess), std::string::npos) << change.out << change.err;
    ExpectWritten();
    // The settings stay with the tty after the tool closed it.
    EXPECT_EQ(TtyOutputRate(kSerialNode), 100000u);
}

// The chip unplugged mid-write through QEMU's monitor: the tool says once
// that the link is gone and the change failed; plugged in again, the next
// run recovers the controller from its boot loader.
TEST_F(SerialKernel, UnplugMidWriteIsToldOnceAndTheNextRunRecovers) {
    e2e::Child cli;
    std::vector<std::string> args = {"--verbose"};
    for (const std::string& a : Change()) args.push_back(a);
    ASSERT_TRUE(e2e::StartCli(cli, dir_, CliArgs(dir_, server_.Port(), args)));
    ASSERT_TRUE(cli.WaitStagePercent("firmware", 20, kRunTimeout)) << cli.Out() << cli.Err();
    std::string answer;
    ASSERT_TRUE(UnplugSerialChip(&answer)) << answer;
    const int status = cli.Wait(kRunTimeout);
    const std::string all = cli.Out() + cli.Err();
    EXPECT_EQ(status, 1) << all;
    EXPECT_EQ(Occurrences(all, kFailed), 1) << all;
    EXPECT_EQ(Occurrences(all, kSuccess), 0) << all;
    EXPECT_EQ(Occurrences(cli.Err(), "serial link down"), 1) << cli.Err();
    EXPECT_LT(cli.StagePercent("firmware"), 100) << cli.Out();

    ASSERT_TRUE(e2e::WaitUntil([] { return !fs::exists(kSerialNode); }, e2e::kReadyTimeout));
    ASSERT_TRUE(PlugSerialChip(&answer)) << answer;
    ASSERT_TRUE(e2e::WaitUntil([] { return fs::exists(kSerialNode); }, e2e::kReadyTimeout))
        << "no node after device_add";
    std::vector<std::string> json = {"--json"};
    for (const std::string& a : Change()) json.push_back(a);
    const CliOutcome again = RunCli(dir_, CliArgs(dir_, server_.Port(), json));
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_NE(again.out.find(R"("type":"result","status":0,"code":"success","versionBefore":null)"),
              std::string::npos)
        << "not recovered from the boot loader: " << again.out;
    ExpectWritten();
}

}  // namespace
}  // namespace kernelcase
