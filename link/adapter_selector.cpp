#include "link/adapter_selector.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "support/printable_text.h"

namespace {

constexpr std::string_view kTcpPrefix = "tcp:";
// Windows' prefixes of a device path: a port (\\.\COM5) and a device
// interface (\\?\hid#vid_16c0&pid_06f5#...).
constexpr std::string_view kWin32DevicePrefix = "\\\\.\\";
constexpr std::string_view kInterfacePrefix = "\\\\?\\";
constexpr std::string_view kHidInterfacePrefix = "\\\\?\\hid#";
// Linux names every hidraw node hidrawN.
constexpr std::string_view kHidrawName = "hidraw";

// Folds ASCII letters only and ignores the locale; other bytes, such as those of UTF-8 text, pass
// unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal would otherwise read past the
    // end of a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return Lower(x) == Lower(y);
           });
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// COM1, com12: a Windows port named without its prefix.
bool IsComName(std::string_view text) {
    // At least one digit must follow: all_of is true on an empty range, so a bare COM would pass
    // without the length check.
    if (text.size() < 4 || !StartsNoCase(text, "COM")) return false;
    return std::all_of(text.begin() + 3, text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsNodePath(std::string_view text) {
    return text.find('/') != std::string_view::npos || text.find('\\') != std::string_view::npos || IsComName(text);
}

bool IsHidNode(std::string_view node) {
    if (StartsNoCase(node, kHidInterfacePrefix)) return true;
    const size_t slash = node.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? node : node.substr(slash + 1);
    // Judged by the last path component alone, without following links: /dev/hidraw3 passes,
    // /dev/hidraw has no number and does not.
    return name.size() > kHidrawName.size() && name.substr(0, kHidrawName.size()) == kHidrawName;
}

std::string_view WithoutDevicePrefix(std::string_view node) {
    if (node.substr(0, kWin32DevicePrefix.size()) == kWin32DevicePrefix) node.remove_prefix(kWin32DevicePrefix.size());
    return node;
}

bool IsWindowsNode(std::string_view node) {
    return node.substr(0, kWin32DevicePrefix.size()) == kWin32DevicePrefix ||
           node.substr(0, kInterfacePrefix.size()) == kInterfacePrefix || IsComName(node);
}

}  // namespace

bool AdapterSelector::AllowsHid() const {
    // A USB name does not tell which kind of adapter carries it, so it admits both HID and serial;
    // Unusable is in none of the three Allows lists.
    return kind == AdapterSelectorKind::None || kind == AdapterSelectorKind::HidNode ||
           kind == AdapterSelectorKind::UsbName;
}

bool AdapterSelector::AllowsSerial() const {
    return kind == AdapterSelectorKind::None || kind == AdapterSelectorKind::SerialNode ||
           kind == AdapterSelectorKind::UsbName;
}

bool AdapterSelector::AllowsLinkService() const {
    return kind == AdapterSelectorKind::None || kind == AdapterSelectorKind::LinkService;
}

std::string AdapterPlace::Name() const { return port.empty() ? DisplayNode(node) : port; }

bool AdapterSelector::Matches(const AdapterPlace& place) const {
    const std::string& port = place.port;
    const std::string& serial = place.serial;
    const std::string& nodePath = place.node;
    switch (kind) {
        case AdapterSelectorKind::None: return true;
        case AdapterSelectorKind::LinkService:
        case AdapterSelectorKind::Unusable: return false;
        case AdapterSelectorKind::HidNode:
        // Both node kinds compare alike; the caller has to check the adapter's kind with AllowsHid
        // or AllowsSerial.
        case AdapterSelectorKind::SerialNode: return !nodePath.empty() && SameNode(node, nodePath);
        case AdapterSelectorKind::UsbName:
            // Windows gives serial numbers and location paths in upper case
            // whatever the device said: a case-blind match finds them as
            // the label on the adapter writes them.
            return (!port.empty() && EqualNoCase(text, port)) || (!serial.empty() && EqualNoCase(text, serial));
    }
    return false;
}

AdapterSelectorProblem ParseAdapterSelector(std::string_view text, AdapterSelector* out) {
    *out = AdapterSelector{};
    if (text.empty()) return AdapterSelectorProblem::None;
    out->kind = AdapterSelectorKind::Unusable;
    out->text = std::string(text);
    // A selector is named in the messages: an escape sequence or an
    // override in it would reach the terminal.
    if (CMHoldsControlCharacters(text)) return AdapterSelectorProblem::ControlCharacters;
    AdapterSelector s;
    s.text = std::string(text);
    if (text.substr(0, kTcpPrefix.size()) == kTcpPrefix) {
        const std::string_view digits = text.substr(kTcpPrefix.size());
        unsigned long port = 0;
        const bool numeric = !digits.empty() && digits.size() <= 5 &&
                             std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (numeric) port = std::stoul(std::string(digits));
        if (!numeric || port < 1 || port > 65535) return AdapterSelectorProblem::BadLinkServicePort;
        s.kind = AdapterSelectorKind::LinkService;
        s.tcpPort = static_cast<uint16_t>(port);
    } else if (IsNodePath(text)) {
        s.node = IsComName(text) ? std::string(kWin32DevicePrefix) + std::string(text) : std::string(text);
        s.kind = IsHidNode(text) ? AdapterSelectorKind::HidNode : AdapterSelectorKind::SerialNode;
    } else {
        s.kind = AdapterSelectorKind::UsbName;
    }
    *out = std::move(s);
    return AdapterSelectorProblem::None;
}

bool SameNode(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // One Windows name is enough to settle it by text: COM5 and \\.\com5 are the same node, and no
    // file is looked up.
    if (IsWindowsNode(a) || IsWindowsNode(b)) return EqualNoCase(WithoutDevicePrefix(a), WithoutDevicePrefix(b));
    // Both must exist to be the same file: a node not (yet) there matches
    // only by its name.
    std::error_code ec;
    const bool same = std::filesystem::equivalent(std::filesystem::path(a), std::filesystem::path(b), ec);
    return !ec && same;
}

std::string DisplayNode(std::string_view node) {
    const std::string_view bare = WithoutDevicePrefix(node);
    // The prefix is dropped only before a COM name; any other device path is returned whole, since
    // it would not name the device without it.
    return std::string(IsComName(bare) ? bare : node);
}
