// Linux backend of the serial link: ports found through sysfs, the port
// itself on a tty device node.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "link/os/termios2_linux.h"
#include "link/os/usb_sysfs_linux.h"
#include "link/uart_port.h"
#include "support/cm_thread.h"
#include "support/cm_wait.h"
#include "support/os/unique_fd_posix.h"
#include "support/precise_delay.h"

namespace fs = std::filesystem;

namespace {

// A frame is at most 82 bytes on the wire: 8 ms at 100000 baud. Waiting
// longer than this for the driver to send it means the port is stuck.
constexpr auto kFlushBound = std::chrono::milliseconds(50);
constexpr int kWriteWaitMs = 50;

std::string ReadLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

bool HexEquals(const std::string& text, uint16_t value) {
    if (text.empty() || text.size() > 4) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 16);
    return end && *end == '\0' && v == value;
}

// The device node from the tty's uevent (DEVNAME=...), else its name.
std::string DeviceNode(const fs::path& ttyDir) {
    std::ifstream in(ttyDir / "uevent");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("DEVNAME=", 0) == 0 && line.size() > 8) return "/dev/" + line.substr(8);
    }
    return "/dev/" + ttyDir.filename().string();
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// The ttys backed by hardware, in name order: only they have a device link;
// virtual consoles and ptys do not and are not serial ports. The search
// runs five times a second for as long as the tool runs, and a system has
// dozens of virtual ttys: each is told apart by its class link, which
// points under devices/virtual (a device without a parent, so without a
// device link), read relative to the open class folder, before any lookup
// of a path through it.
std::vector<fs::path> HardwareTtys(const fs::path& classDir) {
    std::vector<fs::path> ttys;
    CMUniqueFd dirFd(::open(classDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.Valid()) return ttys;
    // The stream takes the descriptor over once it exists, and closes it
    // with itself.
    const std::unique_ptr<DIR, DirCloser> dir(fdopendir(dirFd.Get()));
    if (!dir) return ttys;
    const int dirNo = dirFd.Release();
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        char target[PATH_MAX];
        const ssize_t n = readlinkat(dirNo, name.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string_view(target, static_cast<size_t>(n)).find("/devices/virtual/") != std::string_view::npos)
            continue;
        struct stat st;
        if (fstatat(dirNo, (name + "/device").c_str(), &st, 0) == 0) ttys.push_back(classDir / name);
    }
    std::sort(ttys.begin(), ttys.end());
    return ttys;
}

}  // namespace

std::vector<UartPortInfo> UartFindPorts(const std::string& sysfsRoot) {
    std::vector<UartPortInfo> found;
    const std::vector<fs::path> ttys = HardwareTtys(fs::path(sysfsRoot) / "class" / "tty");

    int index = 0;
    for (const fs::path& tty : ttys) {
        const int position = index++;
        const UsbSysfsPlace place = FindUsbPlace(tty / "device");
        const fs::path& usb = place.device;
        if (usb.empty()) continue;
        if (!HexEquals(ReadLine(usb / "idVendor"), kUartVendorId) ||
            !HexEquals(ReadLine(usb / "idProduct"), kUartProductId))
            continue;
        std::string product = ReadLine(usb / "product");
        if (product.empty()) product = "USB Serial";
        const std::string node = DeviceNode(tty);
        found.push_back({position, product + " (" + node + ")", node, place.port, place.serial});
    }
    return found;
}

namespace {

std::string Describe(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

class LinuxUartPort final : public CUartPort {
public:
    explicit LinuxUartPort(CMUniqueFd fd) : fd_(std::move(fd)) {}
    // Exclusive mode belongs to the tty, not to this descriptor: it would
    // outlive the close while anyone else has the port open (a simulator
    // that keeps its pty's slave open, a program that opened it without
    // locking), and every later open by an ordinary user, this tool's
    // next run too, would be refused.
    ~LinuxUartPort() override { ioctl(fd_.Get(), TIOCNXCL); }

    bool Configure(std::string* error) override {
        uint32_t actual = 0;
        if (const int err = UartApplyRawSpeed(fd_.Get(), kUartBaud, &actual)) {
            if (error && err == ERANGE) {
                *error = "the port's driver runs " + std::to_string(actual) + " baud instead of " +
                         std::to_string(kUartBaud) + ": its USB serial chip cannot run the link";
            } else if (error) {
                *error = Describe("cannot set the line settings", err);
            }
            return false;
        }
        // Assert DTR and RTS. A pty has no modem lines and says ENOTTY (some
        // USB serial drivers say EINVAL): the line settings stand without them.
        int lines = TIOCM_DTR | TIOCM_RTS;
        if (ioctl(fd_.Get(), TIOCMBIS, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
            if (error) *error = Describe("cannot assert DTR and RTS", errno);
            return false;
        }
        return true;
    }

    int WaitReadable(int timeoutMs) override { return CMWaitReadable(fd_.Get(), timeoutMs); }

    int Read(uint8_t* buffer, size_t max) override {
        const ssize_t n = ::read(fd_.Get(), buffer, max);
        if (n > 0) return static_cast<int>(n);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
        // End of file on a tty means hang-up: the device went away, or the
        // far end of a pty closed.
        return -1;
    }

    bool Purge() override { return tcflush(fd_.Get(), TCIOFLUSH) == 0; }

    bool Write(const uint8_t* bytes, size_t n) override {
        size_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(fd_.Get(), bytes + done, n - done);
            if (w > 0) {
                done += static_cast<size_t>(w);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && errno == EAGAIN) {
                if (CMWaitWritable(fd_.Get(), kWriteWaitMs) == CMWaitReady) continue;
            }
            return false;
        }
        return true;
    }

    bool Flush() override {
        // tcdrain() would wait without a bound (on a pty, until the far end
        // reads); watch the driver's output queue instead.
        const auto deadline = std::chrono::steady_clock::now() + kFlushBound;
        for (;;) {
            int queued = 0;
            if (ioctl(fd_.Get(), TIOCOUTQ, &queued) != 0) return false;
            if (queued <= 0) return true;
            if (std::chrono::steady_clock::now() >= deadline || CMStopRequested()) return false;
            PreciseDelay(1);
        }
    }

private:
    CMUniqueFd fd_;
};

UartOpenStatus StatusOf(int err) {
    switch (err) {
        case EACCES:
        case EPERM: return UartOpenStatus::PermissionDenied;
        case ENOENT:
        case ENODEV:
        case ENXIO: return UartOpenStatus::NotFound;
        case EBUSY:
        case EWOULDBLOCK: return UartOpenStatus::Busy;
        default: return UartOpenStatus::Failed;
    }
}

}  // namespace

std::unique_ptr<CUartPort> UartOpenPort(const std::string& path, UartOpenStatus* status, std::string* error) {
    auto fail = [&](const char* what, int err) -> std::unique_ptr<CUartPort> {
        if (status) *status = StatusOf(err);
        if (error) *error = Describe(what, err) + " (" + path + ")";
        return nullptr;
    };
    CMUniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) return fail("cannot open the serial port", errno);
    // No sharing: the advisory lock keeps out other programs that lock (and
    // holds even against root, whom TIOCEXCL does not stop); TIOCEXCL keeps
    // out every other open by an ordinary user.
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return fail("the serial port is in use", errno);
    // Another program's exclusive mode stops an ordinary user at the open;
    // root it does not stop, and root must not take the port from it (nor
    // clear that mode when done). A kernel before 3.8 cannot tell.
    int exclusive = 0;
    if (ioctl(fd.Get(), TIOCGEXCL, &exclusive) == 0 && exclusive) return fail("the serial port is in use", EBUSY);
    if (ioctl(fd.Get(), TIOCEXCL) != 0) return fail("cannot open the serial port exclusively", errno);
    if (status) *status = UartOpenStatus::Opened;
    return std::make_unique<LinuxUartPort>(std::move(fd));
}
