/*
 * Plays the kernel behind open, close, flock, ioctl and uname for emulated hidraw and serial
 * nodes. The __wrap_ functions at the end ask the current CFakeKernel for a node by path or
 * descriptor and hand the call to it; without a kernel or a node the real call is made. The
 * descriptors given out are real ones, of /dev/null for hidraw and of a pty slave for serial
 * ports, so their numbers cannot clash with others in the process. Open and Close take the
 * kernel's mutex before a node's, an order that new code has to keep.
 */
#include "tests/link/fake_kernel_fixture.h"

// Neither <termios.h> nor <sys/ioctl.h>: both clash with <asm/termbits.h>,
// whose struct termios2 the serial requests carry.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/file.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// The real calls, as the linker's --wrap names them.
extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_open64(const char* path, int flags, ...);
int __real_close(int fd);
int __real_flock(int fd, int operation);
int __real_ioctl(int fd, unsigned long request, ...);
int __real_uname(struct utsname* name);
}

namespace fakekernel {

namespace {

// The instance the wrapped calls consult, or null when they should all reach the real system. The
// constructor claims it and the destructor clears it.
std::atomic<CFakeKernel*> gKernel{nullptr};

// hidraw's bound on one report request (HID_MAX_BUFFER_SIZE of the kernel
// since 5.x; it is not in the user-space headers).
constexpr size_t kMaxReportBuffer = 16384;
constexpr unsigned long kSizeMask = static_cast<unsigned long>(_IOC_SIZEMASK) << _IOC_SIZESHIFT;

// Lets a fake call end the way a system call does, with errno set and -1 returned.
int Fail(int error) {
    errno = error;
    return -1;
}

// Compares a request with its zero-length form, ignoring the length bits: HIDIOCGINPUT(8) and
// HIDIOCGINPUT(64) both match HIDIOCGINPUT(0).
bool Sized(unsigned long request, unsigned long sizedZero) { return (request & ~kSizeMask) == sizedZero; }

}  // namespace

// --- CNode -----------------------------------------------------------------

unsigned long CNode::RequestKey(unsigned long request) {
    // The report requests carry their length in the request number: key
    // them without it, so a test can fail "every HIDIOCGINPUT".
    if (Sized(request, HIDIOCGINPUT(0)) || Sized(request, HIDIOCSOUTPUT(0))) return request & ~kSizeMask;
    return request;
}

// The error stays in force for each later request with this key until it is set again; setting 0
// lets the request through once more.
void CNode::FailRequest(unsigned long request, int error) {
    std::lock_guard hold(mutex_);
    errors_[RequestKey(request)] = error;
}

int CNode::RequestCount(unsigned long request) const {
    std::lock_guard hold(mutex_);
    auto it = counts_.find(RequestKey(request));
    return it == counts_.end() ? 0 : it->second;
}

// Counts the request before looking for an error, so RequestCount includes those made to fail. It
// returns 0 when the request may go on.
int CNode::TakeRequest(unsigned long request) {
    std::lock_guard hold(mutex_);
    const unsigned long key = RequestKey(request);
    ++counts_[key];
    auto it = errors_.find(key);
    return it == errors_.end() ? 0 : it->second;
}

int CNode::OpenDescriptors() const {
    std::lock_guard hold(mutex_);
    return static_cast<int>(fds_.size());
}

void CNode::Opened(int fd) {
    std::lock_guard hold(mutex_);
    fds_.insert(fd);
    ++opens;
}

void CNode::Closed(int fd) {
    std::lock_guard hold(mutex_);
    fds_.erase(fd);
    // Closing the last descriptor of an open file drops its lock.
    if (lockHolder_ == fd) lockHolder_ = -1;
    // Runs with mutex_ already held and after the descriptor has left the set.
    if (fds_.empty()) LastClosedLocked();
    ++closes;
}

// The lock belongs to one descriptor, with -1 for none. If 7 holds it, 8 gets EWOULDBLOCK until 7
// unlocks or is closed, while 7 itself may lock again. An error set in lockError comes before all
// of this, unlocking included.
int CNode::Lock(int fd, int operation) {
    if (const int error = lockError.load()) return Fail(error);
    std::lock_guard hold(mutex_);
    if (operation & LOCK_UN) {
        if (lockHolder_ == fd) lockHolder_ = -1;
        return 0;
    }
    // Only exclusive, non-blocking locks are ever asked for here.
    if (lockHolder_ >= 0 && lockHolder_ != fd) return Fail(EWOULDBLOCK);
    lockHolder_ = fd;
    return 0;
}

// --- CHidrawNode -----------------------------------------------------------

CHidrawNode::CHidrawNode(std::string path, std::shared_ptr<CHidEmulatedDevice> device)
    : CNode(std::move(path)),
      vendorId(device->Attributes().vendorId),
      productId(device->Attributes().productId),
      device_(std::move(device)) {}

int CHidrawNode::Ioctl(unsigned long request, void* arg, bool oldKernel) {
    // A node whose device has gone answers nothing but ENODEV.
    if (!Present()) return Fail(ENODEV);
    if (const int error = TakeRequest(request)) return Fail(error);
    switch (request) {
        case HIDIOCGRDESCSIZE:
            *static_cast<int*>(arg) = static_cast<int>(device_->Descriptor().size());
            return 0;
        case HIDIOCGRDESC: {
            auto* d = static_cast<hidraw_report_descriptor*>(arg);
            // The limit keeps the copy below within d->value. The copy takes the smaller of the
            // two sizes, so a caller asking for 20 bytes of a 60-byte descriptor gets the first
            // 20.
            if (d->size > HID_MAX_DESCRIPTOR_SIZE - 1) return Fail(EINVAL);
            const std::vector<uint8_t> rdesc = device_->Descriptor();
            std::memcpy(d->value, rdesc.data(), std::min<size_t>(rdesc.size(), d->size));
            return 0;
        }
        case HIDIOCGRAWINFO: {
            auto* info = static_cast<hidraw_devinfo*>(arg);
            info->bustype = bus;
            // The fields of hidraw_devinfo are signed 16-bit, so an id from 0x8000 up arrives
            // negative: 0xC000 reads as -16384. The caller has to cast it back to unsigned.
            info->vendor = static_cast<int16_t>(vendorId.load());
            info->product = static_cast<int16_t>(productId.load());
            return 0;
        }
        default: break;
    }
    // These requests differ in number with each length, so they cannot be case labels and are
    // matched after the switch.
    const bool input = Sized(request, HIDIOCGINPUT(0));
    if (input || Sized(request, HIDIOCSOUTPUT(0))) {
        // Comes after TakeRequest, so attempts on an old kernel are counted too, and an error set
        // by the test wins over this one.
        if (oldKernel) return Fail(EINVAL);
        const size_t length = _IOC_SIZE(request);
        if (length < 2 || length > kMaxReportBuffer) return Fail(EINVAL);
        auto* buffer = static_cast<uint8_t*>(arg);
        const HidTransfer t = input ? device_->GetInputReport(buffer, length) : device_->SetOutputReport(buffer, length);
        switch (t.status) {
            // Success gives the number of bytes transferred, not 0.
            case HidRequestStatus::Ok: return static_cast<int>(t.length);
            case HidRequestStatus::Gone: return Fail(ENODEV);
            case HidRequestStatus::Unsupported: return Fail(EINVAL);
            // usbhid's word for a stalled request; a uhid device's refusal
            // comes as EIO, which the backend takes alike.
            case HidRequestStatus::Failed: return Fail(EPIPE);
        }
    }
    // hidraw's answer to a request of another driver (a terminal's, say).
    if (_IOC_TYPE(request) != 'H') return Fail(EINVAL);
    // A request of hidraw's own type that nothing above handled.
    return Fail(ENOTTY);
}

// --- CTtyNode --------------------------------------------------------------

namespace {

TtySettings FromTermios2(const termios2& t) {
    TtySettings s;
    s.iflag = t.c_iflag;
    s.oflag = t.c_oflag;
    s.cflag = t.c_cflag;
    s.lflag = t.c_lflag;
    s.line = t.c_line;
    // Sized by s.cc here and in ToTermios2, so that array must not be longer than the kernel's
    // c_cc.
    std::memcpy(s.cc, t.c_cc, sizeof s.cc);
    s.ispeed = t.c_ispeed;
    s.ospeed = t.c_ospeed;
    return s;
}

termios2 ToTermios2(const TtySettings& s) {
    termios2 t{};
    t.c_iflag = s.iflag;
    t.c_oflag = s.oflag;
    t.c_cflag = s.cflag;
    t.c_lflag = s.lflag;
    t.c_line = s.line;
    std::memcpy(t.c_cc, s.cc, sizeof s.cc);
    t.c_ispeed = s.ispeed;
    t.c_ospeed = s.ospeed;
    return t;
}

// What the kernel gives a new USB serial port (tty_std_termios, with the
// CDC ACM driver's 9600 baud and CLOCAL).
TtySettings DriverDefaults() {
    TtySettings s;
    s.iflag = ICRNL | IXON;
    s.oflag = OPOST | ONLCR;
    s.cflag = B9600 | CS8 | CREAD | HUPCL | CLOCAL;
    // The port starts in line mode with echo, so code that forgets to set raw mode shows up in the
    // settings a test reads.
    s.lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
    const uint8_t cc[] = {3, 28, 127, 21, 4, 0, 1, 0, 17, 19, 26, 0, 18, 15, 23, 22, 0};
    // Copies all 17 bytes, so s.cc must have room for at least that many.
    std::memcpy(s.cc, cc, sizeof cc);
    s.ispeed = s.ospeed = 9600;
    return s;
}

}  // namespace

CTtyNode::CTtyNode(std::string path) : CNode(std::move(path)), settings_(DriverDefaults()) {
    // The master stays open until Unplug, which keeps the slave's path usable for OpenSlave.
    // O_NOCTTY stops the pty from becoming the controlling terminal of the test process.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
        std::abort();  // a test machine without ptys cannot run these tests
    }
    slave_ = name;
}

CTtyNode::~CTtyNode() { Unplug(); }

TtySettings CTtyNode::Settings() const {
    std::lock_guard hold(mutex_);
    return settings_;
}

void CTtyNode::SetSettings(const TtySettings& settings) {
    std::lock_guard hold(mutex_);
    settings_ = settings;
}

int CTtyNode::ModemLines() const {
    std::lock_guard hold(mutex_);
    return modemLines_;
}

bool CTtyNode::Exclusive() const {
    std::lock_guard hold(mutex_);
    return exclusive_;
}

// May run twice, once from the test and again from the destructor: the second time master_ is -1
// and nothing is closed. Closing the master hangs up the slave descriptors still open.
void CTtyNode::Unplug() {
    Vanish();
    std::lock_guard hold(mutex_);
    // The real call is needed here. The last reference to a node can go inside CFakeKernel::Close,
    // which holds the kernel's mutex, and a wrapped close would try to take that mutex again.
    if (master_ >= 0) __real_close(master_);
    master_ = -1;
}

int CTtyNode::OpenSlave(int flags) {
    {
        std::lock_guard hold(mutex_);
        // TIOCEXCL keeps every further open out (but root's).
        if (exclusive_ && OpenDescriptorsLocked() > 0) return Fail(EBUSY);
    }
    // CFakeKernel::Open calls this with its mutex held, so the open must not pass through the
    // wrapper, which looks up paths under the same mutex.
    return __real_open(slave_.c_str(), flags | O_NOCTTY);
}

int CTtyNode::Ioctl(int fd, unsigned long request, void* arg) {
    if (!Present()) return Fail(EIO);  // a port that hung up
    if (const int error = TakeRequest(request)) return Fail(error);
    // Taken only now because TakeRequest locks the same mutex itself.
    std::lock_guard hold(mutex_);
    switch (request) {
        case TCGETS2: *static_cast<termios2*>(arg) = ToTermios2(settings_); return 0;
        case TCSETS2:
        case TCSETSW2:
        case TCSETSF2:
            // The pty takes the same settings, so that it passes raw bytes
            // as the port would.
            if (__real_ioctl(fd, request, arg) != 0) return -1;
            // Reached only if the pty accepted the settings, so a refused change leaves the old
            // ones to be read back.
            settings_ = FromTermios2(*static_cast<const termios2*>(arg));
            // A nonzero driverRate replaces whatever was asked for. With 9600 there, a request for
            // 115200 succeeds but TCGETS2 then reports 9600, which the caller learns only by
            // reading back.
            if (const uint32_t rate = driverRate.load()) settings_.ispeed = settings_.ospeed = rate;
            return 0;
        // A USB serial port has modem lines (a pty has none).
        case TIOCMBIS: modemLines_ |= *static_cast<const int*>(arg); return 0;
        case TIOCMBIC: modemLines_ &= ~*static_cast<const int*>(arg); return 0;
        case TIOCMSET: modemLines_ = *static_cast<const int*>(arg); return 0;
        case TIOCMGET: *static_cast<int*>(arg) = modemLines_; return 0;
        // Kept in the node and not passed to the pty; OpenSlave enforces it.
        case TIOCEXCL: exclusive_ = true; return 0;
        case TIOCNXCL: exclusive_ = false; return 0;
        case TIOCGEXCL: *static_cast<int*>(arg) = exclusive_ ? 1 : 0; return 0;
        default: return __real_ioctl(fd, request, arg);  // queues, flushes: the pty's own
    }
}

// --- CFakeKernel -----------------------------------------------------------

CFakeKernel::CFakeKernel() {
    // The exchange needs a variable for the expected value, which it overwrites if another
    // instance is found.
    CFakeKernel* none = nullptr;
    if (!gKernel.compare_exchange_strong(none, this)) std::abort();  // one at a time
}

CFakeKernel::~CFakeKernel() {
    // Cleared first, so that wrapped calls from here on go to the real system. Threads that make
    // such calls should have ended before, since the pointer they load does not keep the kernel
    // alive.
    gKernel = nullptr;
    std::lock_guard hold(mutex_);
    // Descriptors a test left open are closed for it (the test checks
    // OpenDescriptors itself where it matters).
    for (const auto& [fd, node] : fds_) __real_close(fd);
}

CFakeKernel* CFakeKernel::Current() { return gKernel.load(); }

std::shared_ptr<CHidrawNode> CFakeKernel::AddHidraw(const std::string& path,
                                                    std::shared_ptr<CHidEmulatedDevice> device) {
    auto node = std::make_shared<CHidrawNode>(path, std::move(device));
    std::lock_guard hold(mutex_);
    // A node already at this path is replaced, but descriptors opened on it keep it through fds_.
    nodes_[path] = node;
    return node;
}

std::shared_ptr<CTtyNode> CFakeKernel::AddTty(const std::string& path) {
    auto node = std::make_shared<CTtyNode>(path);
    std::lock_guard hold(mutex_);
    nodes_[path] = node;
    return node;
}

// Removes the path, so later opens of it go to the real system, then marks the node as gone.
// Descriptors still open keep the node and get ENODEV from hidraw or EIO from a serial port. The
// node is handled after the kernel's mutex is released.
void CFakeKernel::Unplug(const std::string& path) {
    std::shared_ptr<CNode> node;
    {
        std::lock_guard hold(mutex_);
        auto it = nodes_.find(path);
        if (it == nodes_.end()) return;
        node = it->second;
        nodes_.erase(it);
    }
    if (auto tty = std::dynamic_pointer_cast<CTtyNode>(node)) {
        tty->Unplug();
    } else {
        node->Vanish();
    }
}

void CFakeKernel::SetVersion(const KernelVersion& version) {
    std::lock_guard hold(mutex_);
    version_ = version;
}

KernelVersion CFakeKernel::Version() const {
    std::lock_guard hold(mutex_);
    return version_;
}

int CFakeKernel::OpenDescriptors() const {
    std::lock_guard hold(mutex_);
    return static_cast<int>(fds_.size());
}

std::shared_ptr<CNode> CFakeKernel::NodeAt(const std::string& path) const {
    std::lock_guard hold(mutex_);
    auto it = nodes_.find(path);
    return it == nodes_.end() ? nullptr : it->second;
}

// Returns a shared pointer so that the node outlives a close of the descriptor on another thread
// while the caller is still using it.
std::shared_ptr<CNode> CFakeKernel::NodeOf(int fd) const {
    std::lock_guard hold(mutex_);
    auto it = fds_.find(fd);
    return it == fds_.end() ? nullptr : it->second;
}

int CFakeKernel::Open(const std::shared_ptr<CNode>& node, int flags) {
    ++node->openAttempts;
    // The node was looked up before this call and may have been unplugged since. The attempt is
    // counted even then.
    if (!node->Present()) return Fail(ENOENT);
    if (const int error = node->openError.load()) return Fail(error);
    // Under the kernel's lock from the descriptor's birth to its entry, so
    // that a close of the same number on another thread cannot come between.
    std::lock_guard hold(mutex_);
    int fd;
    if (auto tty = std::dynamic_pointer_cast<CTtyNode>(node)) {
        fd = tty->OpenSlave(flags);
    } else {
        // Supplies a valid descriptor number, while the traffic goes through Ioctl. Of the
        // caller's flags only O_CLOEXEC is kept.
        fd = __real_open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    }
    if (fd < 0) return -1;
    fds_[fd] = node;
    node->Opened(fd);
    return fd;
}

// The entry goes before the real close, because the number can be reused as soon as that returns.
// Holding the mutex throughout keeps Open from entering the same number in between. Descriptors
// without an entry are simply closed.
int CFakeKernel::Close(int fd) {
    std::lock_guard hold(mutex_);
    auto it = fds_.find(fd);
    if (it != fds_.end()) {
        it->second->Closed(fd);
        fds_.erase(it);
    }
    return __real_close(fd);
}

}  // namespace fakekernel

// --- The interposed calls --------------------------------------------------

using fakekernel::CFakeKernel;

namespace {

int OpenVia(int (*real)(const char*, int, ...), const char* path, int flags, va_list args) {
    mode_t mode = 0;
    // The caller passes a mode only with these flags, and reading an argument that was not passed
    // is undefined. O_TMPFILE consists of several bits, one shared with O_DIRECTORY, so all of
    // them are compared.
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) mode = static_cast<mode_t>(va_arg(args, int));
    if (CFakeKernel* kernel = CFakeKernel::Current()) {
        if (auto node = path ? kernel->NodeAt(path) : nullptr) return kernel->Open(node, flags);
    }
    return real(path, flags, mode);
}

}  // namespace

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = OpenVia(&__real_open, path, flags, args);
    va_end(args);
    return fd;
}

int __wrap_open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = OpenVia(&__real_open64, path, flags, args);
    va_end(args);
    return fd;
}

int __wrap_close(int fd) {
    if (CFakeKernel* kernel = CFakeKernel::Current()) return kernel->Close(fd);
    return __real_close(fd);
}

int __wrap_flock(int fd, int operation) {
    if (CFakeKernel* kernel = CFakeKernel::Current()) {
        if (auto node = kernel->NodeOf(fd)) return node->Lock(fd, operation);
    }
    return __real_flock(fd, operation);
}

int __wrap_ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (CFakeKernel* kernel = CFakeKernel::Current()) {
        if (auto node = kernel->NodeOf(fd)) {
            // The version is read on each call, so SetVersion also affects descriptors that are
            // already open.
            if (auto hidraw = std::dynamic_pointer_cast<fakekernel::CHidrawNode>(node))
                return hidraw->Ioctl(request, arg, kernel->Version().hidrawWithoutReportRequests);
            // Valid because AddHidraw and AddTty are the only ways to add a node; a third kind
            // would need its own branch before this cast.
            return std::static_pointer_cast<fakekernel::CTtyNode>(node)->Ioctl(fd, request, arg);
        }
    }
    return __real_ioctl(fd, request, arg);
}

int __wrap_uname(struct utsname* name) {
    const int r = __real_uname(name);
    if (CFakeKernel* kernel = CFakeKernel::Current(); kernel && r == 0) {
        const std::string release = kernel->Version().release;
        // Replaces only the release and leaves the other fields real. A longer string is cut to
        // fit, with its terminator.
        std::snprintf(name->release, sizeof name->release, "%s", release.c_str());
    }
    return r;
}

}  // extern "C"
