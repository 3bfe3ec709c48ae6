// A fake kernel beneath the Linux HID and serial backends. These machines
// have no HID device and no way to make one, and a pty is no USB serial
// port, so the system calls the backends make on their device nodes (open,
// flock, ioctl, close, and uname for the kernel's release) are interposed
// in the test program with the linker's --wrap (tests/CMakeLists.txt does
// that for every test that includes this header). A call on a path or file
// descriptor the fake kernel knows is answered here; every other call goes
// to the real one. The product is untouched.
//
// A hidraw node answers the hidraw requests as drivers/hid/hidraw.c does,
// with an emulated adapter (link/hid_emulated.h) behind it for the report
// requests. make test-kernel runs the same backends against a real Linux
// 6.1 through uhid, where these answers were seen as modelled here (the
// byte counts, EINVAL for a report buffer under 2 bytes, ENODEV on every
// request once the device is gone); the fake stays for what that machine
// cannot show: kernels before 5.11, EBUSY and the other errno values a
// device or driver may give, and a serial chip that runs another rate. A tty node is the slave side of a real pty, so reads, writes,
// poll and the queue requests are the kernel's own, while the line settings
// (TCGETS2/TCSETS2), the modem lines (TIOCMBIS) and exclusive mode
// (TIOCEXCL) behave as on a USB serial port and are recorded.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "link/hid_emulated.h"

namespace fakekernel {

// What one node has in common: its path, whether it is there, the errors
// it is told to give, and the file descriptors open on it.
class CNode {
public:
    explicit CNode(std::string path) : path_(std::move(path)) {}
    virtual ~CNode() = default;
    const std::string& Path() const { return path_; }

    // errno of open(); 0: it opens.
    std::atomic<int> openError{0};
    // errno of flock(); 0: the lock decides (another descriptor holding it
    // refuses a second one with EWOULDBLOCK).
    std::atomic<int> lockError{0};
    // errno for a request, by its number (_IOC_NR for sized requests, the
    // whole value otherwise: see RequestKey); 0 for none.
    void FailRequest(unsigned long request, int error);
    int RequestCount(unsigned long request) const;

    // open() calls on the node, those that opened, and closes.
    std::atomic<int> openAttempts{0};
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    int OpenDescriptors() const;
    bool Present() const { return present_.load(); }

    // For the kernel.
    static unsigned long RequestKey(unsigned long request);
    int TakeRequest(unsigned long request);  // counts it; the error to give or 0
    void Opened(int fd);
    void Closed(int fd);
    int Lock(int fd, int operation);
    void Vanish() { present_ = false; }

protected:
    // With mutex_ held.
    size_t OpenDescriptorsLocked() const { return fds_.size(); }
    virtual void LastClosedLocked() {}

    mutable std::mutex mutex_;

private:
    const std::string path_;
    std::atomic<bool> present_{true};
    std::set<int> fds_;
    int lockHolder_ = -1;
    std::map<unsigned long, int> errors_;
    std::map<unsigned long, int> counts_;
};

class CHidrawNode final : public CNode {
public:
    CHidrawNode(std::string path, std::shared_ptr<CHidEmulatedDevice> device);
    const std::shared_ptr<CHidEmulatedDevice>& Device() const { return device_; }
    // What HIDIOCGRAWINFO tells: the bus (3 is USB) and the ids, the
    // emulated device's own unless changed.
    std::atomic<uint32_t> bus{3};
    std::atomic<uint16_t> vendorId;
    std::atomic<uint16_t> productId;

    int Ioctl(unsigned long request, void* arg, bool oldKernel);

private:
    std::shared_ptr<CHidEmulatedDevice> device_;
};

// The line settings as TCGETS2 and TCSETS2 carry them (struct termios2),
// without the system's header: it clashes with the C library's.
struct TtySettings {
    uint32_t iflag = 0, oflag = 0, cflag = 0, lflag = 0;
    uint8_t line = 0;
    uint8_t cc[19] = {};
    uint32_t ispeed = 0, ospeed = 0;
};

class CTtyNode final : public CNode {
public:
    // A new pty behind the node, its settings those a USB serial driver
    // starts a port with (9600 baud, canonical input with echo).
    explicit CTtyNode(std::string path);
    ~CTtyNode() override;
    // The adapter's end: what the tool writes comes out here, and what is
    // written here reaches the tool. -1 once unplugged.
    int Master() const { return master_; }
    const std::string& SlavePath() const { return slave_; }

    TtySettings Settings() const;
    void SetSettings(const TtySettings& settings);
    // The rate the driver runs whatever is asked (a chip with a table of
    // rates); 0: the one asked.
    std::atomic<uint32_t> driverRate{0};
    int ModemLines() const;
    bool Exclusive() const;
    // Closes the adapter's end: the port hangs up.
    void Unplug();

    int OpenSlave(int flags);
    int Ioctl(int fd, unsigned long request, void* arg);

private:
    void LastClosedLocked() override { exclusive_ = false; }

    int master_ = -1;
    std::string slave_;
    TtySettings settings_;
    int modemLines_ = 0;
    bool exclusive_ = false;
};

// The kernel's release as uname gives it, and whether hidraw predates the
// report requests (Linux 5.11): then HIDIOCGINPUT and HIDIOCSOUTPUT are
// refused with EINVAL, as the older hidraw refused every read-write request
// it did not know.
struct KernelVersion {
    std::string release = "6.1.0-13-amd64";
    bool hidrawWithoutReportRequests = false;
};

// One fake kernel at a time; it is in force from construction to
// destruction. Destroy it only after everything that uses its nodes.
class CFakeKernel {
public:
    CFakeKernel();
    ~CFakeKernel();
    CFakeKernel(const CFakeKernel&) = delete;
    CFakeKernel& operator=(const CFakeKernel&) = delete;

    std::shared_ptr<CHidrawNode> AddHidraw(const std::string& path, std::shared_ptr<CHidEmulatedDevice> device);
    std::shared_ptr<CTtyNode> AddTty(const std::string& path);
    // The node goes away: open() finds nothing, descriptors still open on
    // it get ENODEV (hidraw) or a hang-up (tty).
    void Unplug(const std::string& path);
    void SetVersion(const KernelVersion& version);
    // Descriptors open on any node of this kernel.
    int OpenDescriptors() const;

    // For the interposed calls.
    static CFakeKernel* Current();
    std::shared_ptr<CNode> NodeAt(const std::string& path) const;
    std::shared_ptr<CNode> NodeOf(int fd) const;
    KernelVersion Version() const;
    int Open(const std::shared_ptr<CNode>& node, int flags);
    int Close(int fd);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<CNode>> nodes_;
    std::map<int, std::shared_ptr<CNode>> fds_;
    KernelVersion version_;
};

}  // namespace fakekernel
