// Finding the serial port through sysfs, in a fake tree.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/link_uart.h"
#include "support/log.h"
#include "link/uart_port.h"
#include "tests/link/uart_port_fixture.h"

namespace {

// A fake sysfs tree (/sys/class/tty and the devices behind it) in a
// temporary folder, laid out as the kernel lays out ttys of USB serial
// devices.
class FakeSysfs {
public:
    FakeSysfs();
    ~FakeSysfs();
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    std::string root() const { return root_.string(); }

    // A tty of a USB device: as a CDC ACM interface (device link to the
    // interface) or behind a usb-serial driver (one level further down).
    // An empty product leaves the product file out.
    void AddUsbTty(const std::string& tty, uint16_t vendor, uint16_t product, const std::string& productName,
                   bool usbSerial = false);
    // A tty on a platform device (no USB ancestor), e.g. ttyS0.
    void AddPlatformTty(const std::string& tty);
    // A tty without a device link, e.g. a virtual console.
    void AddVirtualTty(const std::string& tty);
    // As the kernel lays ttys out: the class entry a link to the tty's own
    // folder, under devices/virtual for one without a device (virtual) or
    // beside a USB interface for one with (its device link the interface).
    void AddLinkedVirtualTty(const std::string& tty);
    void AddLinkedUsbTty(const std::string& tty, uint16_t vendor, uint16_t product, const std::string& productName);

private:
    std::filesystem::path TtyDir(const std::string& tty);

    std::filesystem::path root_;
    int usbDevices_ = 0;
};

namespace fs = std::filesystem;

void WriteFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

std::string Hex4(uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04x", v);
    return buf;
}

FakeSysfs::FakeSysfs() {
    std::string dir = (fs::temp_directory_path() / "uart-sysfs-XXXXXX").string();
    root_ = mkdtemp(dir.data()) ? fs::path(dir) : fs::path();
    fs::create_directories(root_ / "class" / "tty");
}

FakeSysfs::~FakeSysfs() {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
}

fs::path FakeSysfs::TtyDir(const std::string& tty) {
    const fs::path dir = root_ / "class" / "tty" / tty;
    fs::create_directories(dir);
    WriteFile(dir / "uevent", "MAJOR=166\nMINOR=0\nDEVNAME=" + tty + "\n");
    return dir;
}

void FakeSysfs::AddUsbTty(const std::string& tty, uint16_t vendor, uint16_t product, const std::string& productName,
                          bool usbSerial) {
    const std::string port = "1-" + std::to_string(++usbDevices_);
    const fs::path usb = root_ / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" / port;
    WriteFile(usb / "idVendor", Hex4(vendor) + "\n");
    WriteFile(usb / "idProduct", Hex4(product) + "\n");
    if (!productName.empty()) WriteFile(usb / "product", productName + "\n");
    fs::path device = usb / (port + ":1.0");
    if (usbSerial) device /= tty;
    fs::create_directories(device);
    fs::create_directory_symlink(fs::relative(device, TtyDir(tty)), TtyDir(tty) / "device");
}

void FakeSysfs::AddPlatformTty(const std::string& tty) {
    const fs::path device = root_ / "devices" / "platform" / "serial8250";
    fs::create_directories(device);
    fs::create_directory_symlink(fs::relative(device, TtyDir(tty)), TtyDir(tty) / "device");
}

void FakeSysfs::AddVirtualTty(const std::string& tty) { TtyDir(tty); }

void FakeSysfs::AddLinkedVirtualTty(const std::string& tty) {
    const fs::path dir = root_ / "devices" / "virtual" / "tty" / tty;
    WriteFile(dir / "uevent", "MAJOR=4\nMINOR=1\nDEVNAME=" + tty + "\n");
    fs::create_directory_symlink(fs::relative(dir, root_ / "class" / "tty"), root_ / "class" / "tty" / tty);
}

void FakeSysfs::AddLinkedUsbTty(const std::string& tty, uint16_t vendor, uint16_t product,
                                const std::string& productName) {
    const std::string port = "1-" + std::to_string(++usbDevices_);
    const fs::path usb = root_ / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" / port;
    WriteFile(usb / "idVendor", Hex4(vendor) + "\n");
    WriteFile(usb / "idProduct", Hex4(product) + "\n");
    WriteFile(usb / "product", productName + "\n");
    const fs::path interface = usb / (port + ":1.0");
    const fs::path dir = interface / "tty" / tty;
    WriteFile(dir / "uevent", "MAJOR=166\nMINOR=0\nDEVNAME=" + tty + "\n");
    fs::create_directory_symlink(fs::relative(interface, dir), dir / "device");
    fs::create_directory_symlink(fs::relative(dir, root_ / "class" / "tty"), root_ / "class" / "tty" / tty);
}

struct Found {
    int index;
    std::string friendlyName;
    std::string path;
    bool operator==(const Found&) const = default;
};

std::vector<Found> Find(const std::string& root) {
    std::vector<Found> out;
    for (const UartPortInfo& p : UartFindPorts(root)) out.push_back({p.index, p.friendlyName, p.path});
    return out;
}

TEST(UartDiscovery, FindsOnlyTheLinkInterface) {
    FakeSysfs sys;
    sys.AddVirtualTty("tty0");
    sys.AddPlatformTty("ttyS0");
    sys.AddUsbTty("ttyACM0", 0x16C0, 0x06F6, "Vexilo Serial");
    sys.AddUsbTty("ttyACM1", 0x16C0, 0x06F5, "Vexilo");           // the HID adapter's id
    sys.AddUsbTty("ttyACM2", 0x2341, 0x06F6, "Other Board");      // another vendor
    sys.AddUsbTty("ttyUSB0", 0x16C0, 0x06F6, "Vexilo Serial", true);  // behind usb-serial
    sys.AddUsbTty("ttyUSB1", 0x16C0, 0x06F6, "");                 // no product string
    // Indices count the hardware serial ports in name order: ttyACM0..2,
    // ttyS0, ttyUSB0, ttyUSB1 (tty0 has no device).
    EXPECT_EQ(Find(sys.root()), (std::vector<Found>{
                                    {0, "Vexilo Serial (/dev/ttyACM0)", "/dev/ttyACM0"},
                                    {4, "Vexilo Serial (/dev/ttyUSB0)", "/dev/ttyUSB0"},
                                    {5, "USB Serial (/dev/ttyUSB1)", "/dev/ttyUSB1"},
                                }));
}

TEST(UartDiscovery, ClassLinksAsTheKernelMakesThem) {
    FakeSysfs sys;
    for (const char* vt : {"console", "tty", "tty0", "tty1", "ttyprintk"}) sys.AddLinkedVirtualTty(vt);
    sys.AddPlatformTty("ttyS0");
    sys.AddLinkedUsbTty("ttyACM0", 0x16C0, 0x06F6, "Vexilo Serial");
    sys.AddLinkedUsbTty("ttyACM1", 0x2341, 0x06F6, "Other Board");
    // The virtual ttys count for nothing, also not in the indices.
    EXPECT_EQ(Find(sys.root()), (std::vector<Found>{{0, "Vexilo Serial (/dev/ttyACM0)", "/dev/ttyACM0"}}));
}

TEST(UartDiscovery, NothingToFind) {
    FakeSysfs empty;
    EXPECT_TRUE(Find(empty.root()).empty());
    EXPECT_TRUE(Find(empty.root() + "/missing").empty());
}

TEST(UartDiscovery, FoundPortIsTracedOnceAndOpenedByItsNode) {
    FakeSysfs sys;
    sys.AddPlatformTty("ttyS0");
    sys.AddUsbTty("ttyACM3", 0x16C0, 0x06F6, "Vexilo Serial");
    FakeUartDevice device;
    // Refused again and again (another link is current): one trace line all
    // the same, not one per rescan.
    class Refused : public CDeviceLinkUart {
    public:
        ~Refused() override { StopUart(); }
        int OnLinkState(int, uint32_t) override { return 0; }
    } link;
    LinkSettings s;
    s.sysfsRoot = sys.root();
    link.ConfigureUart(s);
    link.SetUartPortOpener(device.Opener());
    // The line goes to the tool's log, never to standard output (where
    // tarvel-cli's JSON goes).
    std::mutex logLock;
    std::vector<std::string> logged;
    LogSetSink(
        [&](LogLevel level, const std::string& line) {
            std::lock_guard hold(logLock);
            if (level <= LogLevel::Info) logged.push_back(line);
        },
        LogLevel::Trace);
    testing::internal::CaptureStdout();
    link.StartUart();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (device.opens() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    link.StopUart();
    const std::string out = testing::internal::GetCapturedStdout();
    LogSetSink(nullptr, LogLevel::Error);
    ASSERT_GE(device.opens(), 3);
    EXPECT_EQ(out, "");
    EXPECT_EQ(logged, std::vector<std::string>{"link: [000] : FriendName = Vexilo Serial (/dev/ttyACM3)"});
    for (const std::string& path : device.openedPaths()) EXPECT_EQ(path, "/dev/ttyACM3");
}

}  // namespace
