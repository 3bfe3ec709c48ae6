// The serial link on real ttys: the Linux backend on a pty the test holds,
// and the whole link against tarvel-devsim serving its pty.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "link/device_base.h"
#include "link/link_uart.h"
#include "link/uart_port.h"
#include "support/cm_wait.h"

extern "C" int ioctl(int fd, unsigned long request, ...);
extern char** environ;

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// tarvel-devsim run as a child process: started with its options, its ready
// line (the pty's path) read back, stopped with SIGTERM when the test is done
// or earlier to take the port away.
class DevsimProcess {
public:
    DevsimProcess() = default;
    ~DevsimProcess() { Stop(); }
    DevsimProcess(const DevsimProcess&) = delete;
    DevsimProcess& operator=(const DevsimProcess&) = delete;

    // Starts tarvel-devsim with `args` and waits (bounded) for its ready
    // line; false with the reason in *error when it did not come.
    bool Start(const std::vector<std::string>& args, std::string* error);
    // The ready line: for --pty the path of the pty to open.
    const std::string& ready() const { return ready_; }
    // Ends the process (SIGTERM, then SIGKILL if it lingers) and reaps it.
    void Stop();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string ready_;
};

// Generous: the machines running the tests are shared and loaded.
constexpr int kReadyTimeoutMs = 20000;
constexpr auto kTermGrace = std::chrono::seconds(5);

bool DevsimProcess::Start(const std::vector<std::string>& args, std::string* error) {
#ifndef TARVEL_DEVSIM_PATH
    *error = "tarvel-devsim is not built";
    return false;
#else
    int fds[2];
    if (pipe(fds) != 0) {
        *error = "pipe failed";
        return false;
    }
    std::vector<std::string> argvText{TARVEL_DEVSIM_PATH};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
    if (rc != 0) {
        pid_ = -1;
        *error = "cannot start " + argvText[0];
        return false;
    }
    // The ready line, byte by byte: nothing after it is needed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{out_, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            *error = "no ready line from tarvel-devsim";
            return false;
        }
        char c;
        if (read(out_, &c, 1) != 1) {
            *error = "tarvel-devsim ended before its ready line";
            return false;
        }
        if (c == '\n') return true;
        ready_ += c;
    }
#endif
}

void DevsimProcess::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + kTermGrace;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
    }
    if (out_ >= 0) {
        close(out_);
        out_ = -1;
    }
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A pty whose master the test holds; the slave is the port under test.
class Pty {
public:
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) path_ = ptsname(master_);
    }
    ~Pty() { CloseMaster(); }
    const std::string& path() const { return path_; }
    int master() const { return master_; }
    void CloseMaster() {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    std::string path_;
};

TEST(UartLinuxPort, OpensExclusivelyAndSetsTheLine) {
    Pty pty;
    ASSERT_FALSE(pty.path().empty());
    UartOpenStatus status = UartOpenStatus::Failed;
    std::string error;
    std::unique_ptr<CUartPort> port = UartOpenPort(pty.path(), &status, &error);
    ASSERT_TRUE(port) << error;
    EXPECT_EQ(status, UartOpenStatus::Opened);

    // A second opener (another program) is kept out, root or not.
    EXPECT_FALSE(UartOpenPort(pty.path(), &status, &error));
    EXPECT_EQ(status, UartOpenStatus::Busy);

    // The pty has no modem lines: configuring succeeds without them.
    ASSERT_TRUE(port->Configure(&error)) << error;
    const int fd = open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // Root may still open it (TIOCEXCL does not stop root); only to look.
    if (fd >= 0) {
        struct termios2 tio {};
        ASSERT_EQ(ioctl(fd, TCGETS2, &tio), 0);
        EXPECT_EQ(tio.c_ospeed, kUartBaud);
        EXPECT_EQ(tio.c_ispeed, kUartBaud);
        EXPECT_EQ(tio.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(tio.c_iflag & (IXON | ICRNL), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        EXPECT_EQ(tio.c_cc[VMIN], 1);
        close(fd);
    }
}

TEST(UartLinuxPort, OpenFailuresSayWhy) {
    UartOpenStatus status = UartOpenStatus::Opened;
    std::string error;
    EXPECT_FALSE(UartOpenPort("/dev/nonexistent-tty-for-test", &status, &error));
    EXPECT_EQ(status, UartOpenStatus::NotFound);
    EXPECT_NE(error.find("/dev/nonexistent-tty-for-test"), std::string::npos);

    // Not a tty (a wrong setting): refused with the reason.
    error.clear();
    EXPECT_FALSE(UartOpenPort("/dev/null", &status, &error));
    EXPECT_EQ(status, UartOpenStatus::Failed);
    EXPECT_NE(error.find("/dev/null"), std::string::npos);
}

TEST(UartLinuxPort, BytesBothWaysAndHangUp) {
    Pty pty;
    UartOpenStatus status;
    std::string error;
    std::unique_ptr<CUartPort> port = UartOpenPort(pty.path(), &status, &error);
    ASSERT_TRUE(port && port->Configure(&error)) << error;

    // 0x11, 0x13 and CR pass unchanged: no flow control, no translation.
    const Bytes out = {0x7E, 0x11, 0x13, 0x0D, 0x0A, 0x03, 0x7E};
    ASSERT_TRUE(port->Write(out.data(), out.size()));
    EXPECT_TRUE(port->Flush());
    Bytes seen(out.size());
    ASSERT_EQ(CMWaitReadable(pty.master(), 5000), CMWaitReady);
    ASSERT_EQ(read(pty.master(), seen.data(), seen.size()), static_cast<ssize_t>(out.size()));
    EXPECT_EQ(seen, out);

    ASSERT_EQ(write(pty.master(), out.data(), out.size()), static_cast<ssize_t>(out.size()));
    ASSERT_EQ(port->WaitReadable(5000), CMWaitReady);
    uint8_t in[16];
    EXPECT_EQ(port->Read(in, sizeof in), static_cast<int>(out.size()));
    EXPECT_EQ(Bytes(in, in + out.size()), out);
    EXPECT_EQ(port->Read(in, sizeof in), 0);  // nothing queued

    // The far end goes away: the port reports it instead of idling.
    pty.CloseMaster();
    const int ready = port->WaitReadable(5000);
    EXPECT_TRUE(ready == CMWaitError || (ready == CMWaitReady && port->Read(in, sizeof in) < 0));
}

// The serial link against tarvel-devsim on its pty.
class UartDevsimTest : public ::testing::Test {
protected:
    class Link : public CDeviceLinkUart {
    public:
        ~Link() override { StopUart(); }
        int OnLinkState(int connected, uint32_t kind) override {
            std::lock_guard lock(m);
            reports.emplace_back(connected, kind);
            return 1;
        }
        std::vector<std::pair<int, uint32_t>> Reports() {
            std::lock_guard lock(m);
            return reports;
        }

    private:
        std::mutex m;
        std::vector<std::pair<int, uint32_t>> reports;
    };

    void Connect(std::vector<std::string> args) {
        args.insert(args.begin(), "--pty");
        std::string error;
        ASSERT_TRUE(devsim.Start(args, &error)) << error;
        LinkSettings s;
        s.serialPort = devsim.ready();
        link.ConfigureUart(s);
        link.StartUart();
        ASSERT_TRUE(WaitUntil([&] { return link.UartPortOpen(); }));
    }
    bool Command(uint8_t op) {
        const uint8_t cmd[] = {op, static_cast<uint8_t>(~op)};
        return link.SerialWrite(31, 0, cmd, 2);
    }

    DevsimProcess devsim;
    Link link;
};

TEST_F(UartDevsimTest, IdentityAndIdentifierOverThePty) {
    // An identifier full of flag and escape bytes, so the stuffing is used.
    Connect({"--type", "6", "--hw", "0x123", "--app-version", "2.1.7", "--uid", "7E7D7E7D0102030405067E7D"});
    ASSERT_TRUE(Command(0x04));
    uint8_t id[10] = {};
    ASSERT_TRUE(link.SerialRead(31, 0, id, 10));
    EXPECT_EQ(id[0], 0);  // group
    EXPECT_EQ(id[1], 6);  // device type
    EXPECT_EQ(((id[2] & 3) << 10) | (id[3] << 2) | (id[4] >> 6), 0x123);
    EXPECT_EQ(Bytes(id + 4, id + 7), (Bytes{static_cast<uint8_t>((0x123 & 3) << 6 | 2), 1, 7}));

    ASSERT_TRUE(Command(0x05));
    uint8_t uid[12] = {};
    ASSERT_TRUE(link.SerialRead(31, 0, uid, 12));
    EXPECT_EQ(Bytes(uid, uid + 12), (Bytes{0x7E, 0x7D, 0x7E, 0x7D, 1, 2, 3, 4, 5, 6, 0x7E, 0x7D}));
}

TEST_F(UartDevsimTest, DroppedRepliesAreRetried) {
    Connect({"--drop-every", "2"});
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(Command(0x04)) << i;
        uint8_t id[10];
        EXPECT_TRUE(link.SerialRead(31, 0, id, 10)) << i;
    }
}

TEST_F(UartDevsimTest, SilentDeviceFailsTransactionsButKeepsTheLink) {
    Connect({"--stop-after", "1"});
    EXPECT_TRUE(Command(0x04));
    uint8_t id[10];
    EXPECT_FALSE(link.SerialRead(31, 0, id, 10));
    EXPECT_TRUE(link.UartPortOpen());
    EXPECT_EQ(link.Reports(), (std::vector<std::pair<int, uint32_t>>{{1, LinkUart}}));
}

TEST_F(UartDevsimTest, PtyGoneReportsTheLinkDown) {
    Connect({});
    devsim.Stop();
    ASSERT_TRUE(WaitUntil([&] { return link.Reports().size() >= 2; }));
    EXPECT_EQ(link.Reports(), (std::vector<std::pair<int, uint32_t>>{{1, LinkUart}, {0, LinkUart}}));
    EXPECT_FALSE(link.UartPortOpen());
    uint8_t id[10];
    EXPECT_FALSE(link.SerialRead(31, 0, id, 10));
}

// The controller core's view: the multiplexer with only its serial link,
// polling a simulated controller on a pty, through the device's absence
// and the loss of the port.
class UartControllerTest : public ::testing::Test {
protected:
    static void Record(int32_t code, int32_t value, void* context) {
        auto* self = static_cast<UartControllerTest*>(context);
        std::lock_guard lock(self->m);
        self->events.emplace_back(code, value);
    }
    std::vector<std::pair<int32_t, int32_t>> Events() {
        std::lock_guard lock(m);
        return events;
    }
    bool WaitForEvent(int32_t code, int32_t value, size_t nth, std::chrono::milliseconds limit = 60s) {
        return WaitUntil(
            [&] {
                size_t seen = 0;
                for (const auto& e : Events()) seen += e == std::pair<int32_t, int32_t>{code, value};
                return seen >= nth;
            },
            limit);
    }

    DevsimProcess devsim;
    std::mutex m;
    std::vector<std::pair<int32_t, int32_t>> events;
};

TEST_F(UartControllerTest, DeviceFoundLostAndBackThenPortGone) {
    // The device leaves the bus for longer than the first grace period of
    // missed polls (20 misses of two 100 ms reply waits each).
    std::string error;
    ASSERT_TRUE(devsim.Start({"--pty", "--type", "6", "--hw", "0x123", "--app-version", "2.1.7", "--uid",
                              "0102030405060708090A0B0C", "--leave-after", "12", "--leave-for", "8000"},
                             &error))
        << error;
    CDeviceBase base;
    LinkSettings s;
    s.hidEnabled = false;
    s.socketEnabled = false;
    s.serialPort = devsim.ready();
    base.Configure(s);
    base.SetGlobalListener(&Record, this);
    base.StartThreads();

    ASSERT_TRUE(WaitForEvent(NotifyDeviceOnline, 1, 1));
    EXPECT_EQ(base.linkKind.load(), LinkUart);
    EXPECT_EQ(base.deviceType.load(), 6);
    EXPECT_EQ(base.hardwareVersion.load(), 0x123);
    EXPECT_EQ(base.versionMajor.load(), 2);
    EXPECT_EQ(base.versionMinor.load(), 1);
    EXPECT_EQ(base.versionPatch.load(), 7);
    uint8_t uid[CDeviceBase::kUidLength];
    base.CopyDeviceUid(uid);
    EXPECT_EQ(Bytes(uid, uid + 12), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

    ASSERT_TRUE(WaitForEvent(NotifyDeviceOnline, 0, 1));
    EXPECT_EQ(base.deviceType.load(), CDeviceBase::kNoDevice);
    EXPECT_EQ(base.linkUp.load(), 1u);  // the port stays; only the device went
    ASSERT_TRUE(WaitForEvent(NotifyDeviceOnline, 1, 2));

    devsim.Stop();
    ASSERT_TRUE(WaitForEvent(NotifyLinkState, 0, 1));
    ASSERT_TRUE(WaitForEvent(NotifyDeviceOnline, 0, 2));
    EXPECT_EQ(Events(), (std::vector<std::pair<int32_t, int32_t>>{{NotifyLinkState, 1},
                                                                   {NotifyDeviceOnline, 1},
                                                                   {NotifyDeviceOnline, 0},
                                                                   {NotifyDeviceOnline, 1},
                                                                   {NotifyLinkState, 0},
                                                                   {NotifyDeviceOnline, 0}}));
}

}  // namespace
