// The Linux serial backend itself (link/os/serial_linux.cpp), beneath a fake
// kernel: the port is a pty, as in the pty tests, but the line settings,
// the modem lines and exclusive mode behave as on a USB serial port, which
// a pty cannot show (it has no modem lines, and root opens it regardless of
// TIOCEXCL).
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/link_uart.h"
#include "link/uart_frame.h"
#include "link/uart_port.h"
#include "support/cm_wait.h"
#include "tests/link/fake_kernel_fixture.h"

// <sys/ioctl.h> would bring the C library's termios back, which clashes
// with <asm/termbits.h>.
extern "C" int ioctl(int fd, unsigned long request, ...);

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakekernel::CFakeKernel;
using fakekernel::CTtyNode;
using fakekernel::TtySettings;

// The modem lines of TIOCMBIS (include/uapi/asm-generic/termios.h).
constexpr int kLineDtr = 0x002;
constexpr int kLineRts = 0x004;
constexpr auto kPatience = 10s;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class SerialPort : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(kernel.OpenDescriptors(), 0); }

    std::unique_ptr<CUartPort> Open(UartOpenStatus* status, std::string* error) {
        return UartOpenPort(kPath, status, error);
    }

    const std::string kPath = "/dev/tarvel-test-ttyACM0";
    CFakeKernel kernel;
    std::shared_ptr<CTtyNode> port = kernel.AddTty(kPath);
};

TEST_F(SerialPort, ConfiguresTheLineOfARealPort) {
    // What the driver had, with two settings the link does not touch.
    TtySettings found = port->Settings();
    found.cflag |= CSTOPB;
    found.line = 0;
    port->SetSettings(found);

    UartOpenStatus status = UartOpenStatus::Failed;
    std::string error;
    auto opened = Open(&status, &error);
    ASSERT_TRUE(opened) << error;
    EXPECT_EQ(status, UartOpenStatus::Opened);
    EXPECT_TRUE(port->Exclusive());
    ASSERT_TRUE(opened->Configure(&error)) << error;

    const TtySettings s = port->Settings();
    EXPECT_EQ(s.cflag & CBAUD, static_cast<uint32_t>(BOTHER));
    EXPECT_EQ((s.cflag >> IBSHIFT) & CBAUD, static_cast<uint32_t>(BOTHER));
    EXPECT_EQ(s.ospeed, kUartBaud);
    EXPECT_EQ(s.ispeed, kUartBaud);
    EXPECT_EQ(s.cflag & CSIZE, static_cast<uint32_t>(CS8));
    EXPECT_EQ(s.cflag & (CREAD | CLOCAL), static_cast<uint32_t>(CREAD | CLOCAL));
    EXPECT_EQ(s.cflag & PARENB, 0u);
    // Left as found.
    EXPECT_EQ(s.cflag & (CSTOPB | HUPCL), static_cast<uint32_t>(CSTOPB | HUPCL));
    EXPECT_EQ(s.cc[VINTR], found.cc[VINTR]);
    // Raw bytes: no line editing, echo, signals, translation or flow control.
    EXPECT_EQ(s.lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(s.iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(s.oflag & OPOST, 0u);
    EXPECT_EQ(s.cc[VMIN], 1);
    EXPECT_EQ(s.cc[VTIME], 0);
    // The port has modem lines: both are asserted.
    EXPECT_EQ(port->ModemLines(), kLineDtr | kLineRts);
    EXPECT_EQ(port->RequestCount(TCGETS2), 2);  // the settings, then the rate the driver took
    EXPECT_EQ(port->RequestCount(TCSETS2), 1);
}

TEST_F(SerialPort, ConfigureFailures) {
    struct Row {
        const char* name;
        unsigned long request;
        int error;
        bool configured;
    };
    const Row rows[] = {
        {"settings unreadable", TCGETS2, EIO, false},
        {"speed refused", TCSETS2, EINVAL, false},
        {"modem lines refused", TIOCMBIS, EIO, false},
        // A port without modem lines says so in one of two ways.
        {"no modem lines (ENOTTY)", TIOCMBIS, ENOTTY, true},
        {"no modem lines (EINVAL)", TIOCMBIS, EINVAL, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        for (unsigned long request : {0UL + TCGETS2, 0UL + TCSETS2, 0UL + TIOCMBIS}) port->FailRequest(request, 0);
        port->FailRequest(r.request, r.error);
        UartOpenStatus status;
        std::string error;
        auto opened = Open(&status, &error);
        ASSERT_TRUE(opened) << error;
        EXPECT_EQ(opened->Configure(&error), r.configured);
        if (!r.configured) EXPECT_NE(error.find(std::strerror(r.error)), std::string::npos) << error;
    }
}

// A driver that rounds the rate says so when the settings are read back;
// a port that would run too far from 100000 baud is refused with the rate.
TEST_F(SerialPort, TheRateTheDriverRuns) {
    struct Row {
        const char* name;
        uint32_t driverRate;
        bool configured;
    };
    const Row rows[] = {
        {"the rate asked for", 0, true},
        {"1% off", 101000, true},
        {"a chip with a table of rates: 115200", 115200, false},
        {"a driver that falls back to 9600", 9600, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        port->driverRate = r.driverRate;
        UartOpenStatus status;
        std::string error;
        auto opened = Open(&status, &error);
        ASSERT_TRUE(opened) << error;
        EXPECT_EQ(opened->Configure(&error), r.configured);
        if (!r.configured) EXPECT_NE(error.find(std::to_string(r.driverRate) + " baud"), std::string::npos) << error;
    }
}

TEST_F(SerialPort, OpenRefusals) {
    struct Row {
        const char* name;
        std::function<void(CTtyNode&)> fault;
        UartOpenStatus status;
    };
    const Row rows[] = {
        {"no permission", [](CTtyNode& n) { n.openError = EACCES; }, UartOpenStatus::PermissionDenied},
        {"gone", [](CTtyNode& n) { n.openError = ENOENT; }, UartOpenStatus::NotFound},
        {"another program's lock", [](CTtyNode& n) { n.lockError = EWOULDBLOCK; }, UartOpenStatus::Busy},
        {"exclusive mode refused", [](CTtyNode& n) { n.FailRequest(TIOCEXCL, EIO); }, UartOpenStatus::Failed},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        port->openError = 0;
        port->lockError = 0;
        port->FailRequest(TIOCEXCL, 0);
        r.fault(*port);
        UartOpenStatus status = UartOpenStatus::Opened;
        std::string error;
        EXPECT_FALSE(Open(&status, &error));
        EXPECT_EQ(status, r.status);
        EXPECT_NE(error.find(kPath), std::string::npos) << error;
        EXPECT_EQ(port->OpenDescriptors(), 0);
    }
}

TEST_F(SerialPort, AnotherProgramInExclusiveModeKeepsUsOut) {
    // A terminal program or ModemManager that took the port with TIOCEXCL
    // but no lock: a second open by an ordinary user gets EBUSY.
    const int other = ::open(kPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
    UartOpenStatus status = UartOpenStatus::Opened;
    std::string error;
    EXPECT_FALSE(Open(&status, &error));
    EXPECT_EQ(status, UartOpenStatus::Busy);
    ::close(other);
    EXPECT_FALSE(port->Exclusive());
    auto opened = Open(&status, &error);
    EXPECT_TRUE(opened) << error;
}

// Exclusive mode is the tty's, not the descriptor's: closed while another
// program still has the port open (a simulator holding its pty's slave, a
// program that opened it without locking), the port gives it back, or the
// next open by an ordinary user, this tool's own next run too, is refused.
TEST_F(SerialPort, ExclusiveModeIsGivenBackOnClose) {
    const int other = ::open(kPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    UartOpenStatus status = UartOpenStatus::Failed;
    std::string error;
    auto opened = Open(&status, &error);
    ASSERT_TRUE(opened) << error;
    EXPECT_TRUE(port->Exclusive());
    opened.reset();
    EXPECT_FALSE(port->Exclusive());
    EXPECT_TRUE(Open(&status, &error)) << error;
    ::close(other);
}

// The adapter's end of a fake port: answers every request frame from a
// register store, as the USB serial interface does.
class CPortResponder {
public:
    explicit CPortResponder(int master) : master_(master), thread_([this] { Run(); }) {}
    ~CPortResponder() {
        stop_ = true;
        thread_.join();
    }
    void SetRegister(uint8_t reg, std::vector<uint8_t> bytes) {
        std::lock_guard hold(mutex_);
        registers_[reg] = std::move(bytes);
    }

private:
    void Run() {
        uart::Deframer deframer;
        uint8_t chunk[256];
        while (!stop_) {
            if (CMWaitReadable(master_, 10) != CMWaitReady) continue;
            const ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n <= 0) return;
            for (ssize_t i = 0; i < n; ++i) {
                if (!deframer.Feed(chunk[i])) continue;
                uart::Request r;
                if (uart::ParseRequest(deframer.Frame(), deframer.FrameLength(), &r)) Answer(r);
            }
        }
    }
    void Answer(const uart::Request& r) {
        uint8_t reply[uart::kMaxReplyLength];
        size_t n;
        {
            std::lock_guard hold(mutex_);
            std::vector<uint8_t>& reg = registers_[r.reg];
            reg.resize(uart::kMaxTransfer, 0);
            if (r.write) std::copy(r.data, r.data + r.len, reg.begin());
            n = r.write ? uart::BuildWriteReply(r.sequence, reply) : uart::BuildReadReply(r.sequence, reg.data(), r.len, reply);
        }
        const std::vector<uint8_t> wire = uart::StuffFrame(reply, static_cast<uint32_t>(n));
        if (::write(master_, wire.data(), wire.size()) < 0) return;
    }

    const int master_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::map<uint8_t, std::vector<uint8_t>> registers_;
    std::thread thread_;
};

class CRecordingUartLink final : public CDeviceLinkUart {
public:
    ~CRecordingUartLink() override { StopUart(); }
    int OnLinkState(int connected, uint32_t) override {
        std::lock_guard hold(mutex_);
        reports_.push_back(connected);
        return 1;
    }
    std::vector<int> Reports() const {
        std::lock_guard hold(mutex_);
        return reports_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<int> reports_;
};

// The serial link on the Linux backend: found through sysfs, opened and set
// up through the fake kernel, transactions over the pty behind it.
class SerialLink : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("tarvel-tty-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        // A CDC ACM interface of a USB device, as the kernel lays it out.
        const fs::path usb = root / "devices" / "usb1" / "1-2";
        const fs::path interface = usb / "1-2:1.0";
        fs::create_directories(interface);
        std::ofstream(usb / "idVendor") << "16c0\n";
        std::ofstream(usb / "idProduct") << "06f6\n";
        std::ofstream(usb / "product") << "Vexilo Serial\n";
        const fs::path tty = root / "class" / "tty" / "ttyACM0";
        fs::create_directories(tty);
        std::ofstream(tty / "uevent") << "MAJOR=166\nMINOR=0\nDEVNAME=" << kNode << "\n";
        fs::create_directory_symlink(fs::relative(interface, tty), tty / "device");
    }
    void TearDown() override {
        link.StopUart();
        EXPECT_EQ(kernel.OpenDescriptors(), 0);
        fs::remove_all(root);
    }
    void Start() {
        LinkSettings s;
        s.sysfsRoot = root.string();
        link.ConfigureUart(s);
        link.StartUart();
    }

    const std::string kNode = "tarvel-test-ttyACM0";
    fs::path root;
    CFakeKernel kernel;
    std::shared_ptr<CTtyNode> port = kernel.AddTty("/dev/" + kNode);
    CRecordingUartLink link;
};

TEST_F(SerialLink, FoundOpenedAndCarriesTransactions) {
    CPortResponder adapter(port->Master());
    adapter.SetRegister(3, {0xAB, 0xCD});
    Start();
    ASSERT_TRUE(WaitFor([&] { return link.UartPortOpen(); }));
    uint8_t two[2] = {};
    ASSERT_TRUE(link.SerialRead(31, 3, two, 2));
    EXPECT_EQ(two[0], 0xAB);
    EXPECT_EQ(two[1], 0xCD);
    const uint8_t one[1] = {0x42};
    EXPECT_TRUE(link.SerialWrite(31, 4, one, 1));
    EXPECT_EQ(port->Settings().ospeed, kUartBaud);
    EXPECT_EQ(port->ModemLines(), kLineDtr | kLineRts);
    EXPECT_EQ(link.Reports(), std::vector<int>{1});
}

TEST_F(SerialLink, UnpluggedPortIsReportedDownAndClosed) {
    Start();
    ASSERT_TRUE(WaitFor([&] { return link.UartPortOpen(); }));
    kernel.Unplug("/dev/" + kNode);
    ASSERT_TRUE(WaitFor([&] { return link.Reports() == std::vector<int>{1, 0}; }));
    EXPECT_TRUE(WaitFor([&] { return port->OpenDescriptors() == 0; }));
}

}  // namespace
