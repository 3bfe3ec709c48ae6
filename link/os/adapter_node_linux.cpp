// What a selector's node is on Linux: stat() for the file's kind, and for a
// character device the class sysfs files it under (/sys/dev/char/MAJ:MIN/
// subsystem), since /dev/null is as much a character device as
// /dev/ttyACM0 is.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "link/adapter_selector.h"

namespace fs = std::filesystem;

namespace {

// The kinds of device a link opens: tty for the serial ports (USB ACM and
// usb-serial alike), hidraw for the HID adapter.
bool IsLinkClass(const std::string& name) { return name == "tty" || name == "hidraw"; }

}  // namespace

AdapterNodeKind AdapterNodeKindOf(const std::string& node, const std::string& sysfsRoot, std::string* kindName) {
    struct stat st {};
    // A node that cannot be looked at now (missing, or a folder on its way
    // this user may not enter) is waited for: the link says why it cannot
    // open it, once it can tell.
    if (stat(node.c_str(), &st) != 0) return AdapterNodeKind::Absent;
    if (S_ISREG(st.st_mode)) return AdapterNodeKind::RegularFile;
    if (S_ISDIR(st.st_mode)) return AdapterNodeKind::Folder;
    if (S_ISFIFO(st.st_mode)) return AdapterNodeKind::Fifo;
    if (S_ISSOCK(st.st_mode)) return AdapterNodeKind::Socket;
    if (!S_ISCHR(st.st_mode)) return AdapterNodeKind::OtherDevice;
    // A pty's slave has no entry in sysfs (devpts is no class): a device
    // the system does not name may be a port.
    const fs::path entry = fs::path(sysfsRoot.empty() ? "/sys" : sysfsRoot) / "dev" / "char" /
                           (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))) / "subsystem";
    std::error_code ec;
    const fs::path subsystem = fs::read_symlink(entry, ec);
    if (ec) return AdapterNodeKind::Device;
    const std::string name = subsystem.filename().string();
    if (IsLinkClass(name)) return AdapterNodeKind::Device;
    if (kindName) *kindName = name;
    return AdapterNodeKind::OtherDevice;
}
