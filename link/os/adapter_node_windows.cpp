// What a selector's node is on Windows: a port (COM5, \\.\COM5) and a HID
// interface path have no file attributes and are left to the links; a path
// of the file system that is there is no adapter.
#include <windows.h>

#include <string>

#include "link/adapter_selector.h"
#include "support/os/win_text_windows.h"

AdapterNodeKind AdapterNodeKindOf(const std::string& node, const std::string& /*sysfsRoot*/, std::string* /*kindName*/) {
    const DWORD attributes = GetFileAttributesW(wintext::Widen(node).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return AdapterNodeKind::Absent;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return AdapterNodeKind::Folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return AdapterNodeKind::Device;
    return AdapterNodeKind::RegularFile;
}
