/*
 * Builds a throwaway sysfs look-alike on disk, so code that scans class directories can be tested
 * without hardware. The constructor makes the root, the add calls fill it and the destructor
 * deletes it. Adding a USB HID node or tty first lays down the device directory with its hubs,
 * then an interface below it, and last the class entry whose links join the two sides. The uhid
 * variant skips the USB part. The calls share the root path and a running HID number, which goes
 * into directory names and node minors.
 */
#include "tests/link/usb_sysfs_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // link or reader needs it. Opening truncates, so devices behind the same hub can rewrite its
    // files.
    std::ofstream(file) << text;
}

std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

std::string HexUpper(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// A class entry as the kernel makes it: a link to the device's own
// directory, which holds its uevent and a link back to the parent device.
void AddClassEntry(const fs::path& classDir, const fs::path& deviceDir, const fs::path& parent,
                   const std::string& uevent) {
    fs::create_directories(deviceDir);
    WriteFile(deviceDir / "uevent", uevent);
    // A relative target is resolved from the directory holding the link, hence deviceDir as the
    // base: for hid/hidraw/NAME it comes out as "../..".
    fs::create_directory_symlink(fs::relative(parent, deviceDir), deviceDir / "device");
    fs::create_directories(classDir);
    fs::create_directory_symlink(fs::relative(deviceDir, classDir), classDir / deviceDir.filename());
}

// A HID device's uevent as the kernel writes it (hid_uevent): HID_UNIQ
// is there, empty or not, for every transport; usbhid fills it with the
// USB serial number (at most 63 bytes), uhid with the creator's uniq.
std::string HidUevent(uint16_t vendor, uint16_t product, const std::string& phys, const std::string& uniq) {
    // The ids are padded to eight digits here but to four in the directory name: 0x16C0 gives
    // 000016C0 here and 16C0 there.
    return "DRIVER=hid-generic\nHID_ID=0003:" + HexUpper(vendor, 8) + ":" + HexUpper(product, 8) +
           "\nHID_NAME=Vexilo\nHID_PHYS=" + phys + "\nHID_UNIQ=" + uniq.substr(0, 63) +
           "\nMODALIAS=hid:b0003g0001v" + HexUpper(vendor, 8) + "p" + HexUpper(product, 8) + "\n";
}

// The HID device's name: bus, ids, and the kernel's running number.
std::string HidDeviceName(uint16_t vendor, uint16_t product, int number) {
    return "0003:" + HexUpper(vendor, 4) + ":" + HexUpper(product, 4) + "." + HexUpper(static_cast<unsigned>(number), 4);
}

}  // namespace

CUsbSysfs::CUsbSysfs() {
    std::string dir = (fs::temp_directory_path() / "tarvel-usb-sysfs-XXXXXX").string();
    // mkdtemp replaces the X characters inside dir itself, so dir holds the real path afterwards.
    root_ = mkdtemp(dir.data()) ? fs::path(dir) : fs::path();
    fs::create_directories(root_ / "sys" / "class" / "hidraw");
    fs::create_directories(root_ / "sys" / "class" / "tty");
    fs::create_directories(root_ / "dev");
}

CUsbSysfs::~CUsbSysfs() {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of the destructor. Symbolic
    // links are removed, not followed.
    if (!root_.empty()) fs::remove_all(root_, ec);
}

fs::path CUsbSysfs::UsbDevice(const std::string& port, const std::string& serial, uint16_t vendor,
                              uint16_t product) {
    // "1-2.3": bus 1, port 3 of the hub in port 2 of the root hub.
    const size_t dash = port.find('-');
    const std::string bus = port.substr(0, dash);
    fs::path dir = root_ / "sys" / "devices" / "pci0000:00" / "0000:00:14.0" / ("usb" + bus);
    WriteFile(dir / "idVendor", "1d6b\n");  // the root hub
    std::string name = bus + "-";
    size_t at = dash + 1;
    // One pass per port number, with name growing along the way: "1-2.3" makes usb1/1-2 as a hub,
    // then usb1/1-2/1-2.3 as the device, where the missing dot ends the loop.
    for (;;) {
        const size_t dot = port.find('.', at);
        name += port.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        dir /= name;
        if (dot == std::string::npos) break;
        WriteFile(dir / "idVendor", "05e3\n");  // a hub on the way
        name += ".";
        at = dot + 1;
    }
    WriteFile(dir / "idVendor", Hex(vendor, 4) + "\n");
    WriteFile(dir / "idProduct", Hex(product, 4) + "\n");
    WriteFile(dir / "product", "Vexilo\n");
    if (!serial.empty()) WriteFile(dir / "serial", serial + "\n");
    return dir;
}

void CUsbSysfs::AddHid(const std::string& name, const std::string& port, const std::string& serial, uint16_t vendor,
                       uint16_t product) {
    const fs::path usb = UsbDevice(port, serial, vendor, product);
    // The number is raised for each HID device, so plugging the same port again after Remove gets
    // a fresh directory and its links don't collide with the old ones.
    const fs::path hid = usb / (port + ":1.0") / HidDeviceName(vendor, product, ++hidDevices_);
    WriteFile(hid / "uevent", HidUevent(vendor, product, "usb-0000:00:14.0-" + port + "/input0", serial));
    AddClassEntry(root_ / "sys" / "class" / "hidraw", hid / "hidraw" / name, hid,
                  "MAJOR=241\nMINOR=" + std::to_string(hidDevices_) + "\nDEVNAME=" + name + "\n");
}

void CUsbSysfs::AddUhid(const std::string& name, const std::string& serial, uint16_t vendor, uint16_t product) {
    const fs::path hid =
        root_ / "sys" / "devices" / "virtual" / "misc" / "uhid" / HidDeviceName(vendor, product, ++hidDevices_);
    WriteFile(hid / "uevent", HidUevent(vendor, product, "tarvel-devsim/1/1", serial));
    AddClassEntry(root_ / "sys" / "class" / "hidraw", hid / "hidraw" / name, hid,
                  "MAJOR=241\nMINOR=" + std::to_string(hidDevices_) + "\nDEVNAME=" + name + "\n");
}

void CUsbSysfs::AddTty(const std::string& name, const std::string& devname, const std::string& port,
                       const std::string& serial, uint16_t vendor, uint16_t product) {
    const fs::path interface = UsbDevice(port, serial, vendor, product) / (port + ":1.0");
    // The link is listed under name, while devname appears only in the uevent, so the two may
    // differ.
    AddClassEntry(root_ / "sys" / "class" / "tty", interface / "tty" / name, interface,
                  "MAJOR=166\nMINOR=0\nDEVNAME=" + devname + "\n");
}

void CUsbSysfs::Remove(const std::string& name) {
    std::error_code ec;
    // Only the class link goes; the device directory stays. A name missing from one class is no
    // error, so both can be tried.
    fs::remove(root_ / "sys" / "class" / "hidraw" / name, ec);
    fs::remove(root_ / "sys" / "class" / "tty" / name, ec);
}
