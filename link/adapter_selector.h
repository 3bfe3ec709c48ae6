// Which adapter to use when several are plugged into one host. A selector
// names one adapter by what stays put on a bench: its USB port path as the
// system names it (Linux: the kernel's "1-2.3"; Windows: the location path),
// its USB serial number, its device node ("/dev/hidraw3", "/dev/ttyACM0",
// "COM5"), or "tcp:PORT" for a local link service. With a selector only
// that adapter is used; without one every link runs and the first that
// connects is taken, the last HID adapter found before the others.
// Plain text work, portable, so it is tested on every system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What names one adapter: where its USB device sits (Linux: the kernel's
// port path; Windows: the location path), its USB serial number (either
// empty when not known) and its device node.
struct AdapterPlace {
    std::string port;
    std::string serial;
    std::string node;
    bool operator==(const AdapterPlace&) const = default;
    // How the user is shown it: the port path, else the node.
    std::string Name() const;
};

enum class AdapterSelectorKind {
    None,         // no selector: every link, as without one
    LinkService,  // tcp:PORT
    HidNode,      // a HID device node or interface path
    SerialNode,   // any other node path: a serial port, opened as named
    UsbName,      // a USB port path or a USB serial number
    // A text that is no selector: nothing is used, never a guess at what
    // was meant (the front ends refuse it before it gets here).
    Unusable,
};

struct AdapterSelector {
    AdapterSelectorKind kind = AdapterSelectorKind::None;
    // As given (for the user's messages).
    std::string text;
    // HidNode, SerialNode: the node path, as given.
    std::string node;
    // LinkService: the service's port.
    uint16_t tcpPort = 0;

    bool Active() const { return kind != AdapterSelectorKind::None; }
    // Whether the HID, serial and socket links may run under it.
    bool AllowsHid() const;
    bool AllowsSerial() const;
    bool AllowsLinkService() const;
    // Whether it names the adapter at `place`. Always true without a
    // selector.
    bool Matches(const AdapterPlace& place) const;
};

// What is wrong with a selector's text; the front ends word it for the
// user.
enum class AdapterSelectorProblem {
    None,
    ControlCharacters,  // it would reach the terminal in the messages
    BadLinkServicePort,  // tcp: without a port from 1 to 65535
};

// None when `text` is a selector (an empty text is none), else what is
// wrong with it; *out is then Unusable.
AdapterSelectorProblem ParseAdapterSelector(std::string_view text, AdapterSelector* out);

// Whether two node paths name the same node: the same text (a Windows port
// with or without its \\.\ prefix, in any case), or on POSIX systems the
// same file once symbolic links are followed (/dev/serial/by-id/... names
// /dev/ttyACM0).
bool SameNode(std::string_view a, std::string_view b);

// What is at the node a selector names, before any link opens it: an
// adapter's node is a device of the serial (tty) or HID (hidraw) kind, and
// one that is not there yet is waited for; anything else (a regular file, a
// folder, a FIFO, /dev/null) can never become an adapter, and waiting for it
// would only run out the time.
enum class AdapterNodeKind {
    Absent,       // nothing there (yet), or it cannot be told: wait for it
    Device,       // a serial or HID device node, or one the system does not name
    RegularFile,
    Folder,
    Fifo,
    Socket,
    OtherDevice,  // a device of another kind (*kindName: "mem", "input", ...)
};
// One backend per OS (link/os/adapter_node_*.cpp). `sysfsRoot` is where
// Linux names each device's kind (TARVEL_SYSFS_ROOT in tests).
AdapterNodeKind AdapterNodeKindOf(const std::string& node, const std::string& sysfsRoot, std::string* kindName);

// A node as the user knows it: a Windows port path \\.\COM5 is COM5.
std::string DisplayNode(std::string_view node);
