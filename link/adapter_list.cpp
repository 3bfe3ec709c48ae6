/*
 * Builds one list of attached adapters from two sources, the HID backend and the serial port
 * finder, then filters that list or names an entry in it. ListAdapters hands each candidate to a
 * describe helper, which fills in kind and place and, unless only names are wanted, tries an open
 * to learn the state. A refused open is still a result: it becomes a state such as held or
 * permission, and the entry is dropped only when the device is gone. HID entries come before
 * serial ones, each group in the order its source reports.
 */
#include "link/adapter_list.h"

#include <algorithm>

#include "link/hid_report.h"
#include "link/link_hid.h"

namespace {

bool IsAdapter(const HidAttributes& a) {
    return a.vendorId == kHidAdapterVendorId && a.productId == kHidAdapterProductId;
}

// What an open refusal says of the adapter; false when it is gone.
bool StateOfRefusal(HidOpenStatus status, AdapterState* state) {
    switch (status) {
        case HidOpenStatus::Ok: *state = AdapterState::Ok; return true;
        case HidOpenStatus::PermissionDenied: *state = AdapterState::Permission; return true;
        case HidOpenStatus::InUse: *state = AdapterState::Held; return true;
        case HidOpenStatus::Gone: return false;
        case HidOpenStatus::Failed: *state = AdapterState::Error; return true;
    }
    // Reached only by a value outside the enumerators; *state is then left as it was.
    return false;
}

bool StateOfRefusal(UartOpenStatus status, AdapterState* state) {
    switch (status) {
        case UartOpenStatus::Opened: *state = AdapterState::Ok; return true;
        case UartOpenStatus::PermissionDenied: *state = AdapterState::Permission; return true;
        case UartOpenStatus::Busy: *state = AdapterState::Held; return true;
        case UartOpenStatus::NotFound: return false;
        case UartOpenStatus::Failed: *state = AdapterState::Error; return true;
    }
    return false;
}

// One HID interface as the list shows it; false when it is not (or no
// longer) an adapter. Opening checks the ids of the node itself, as the
// link does.
bool DescribeHid(CHidBackend& backend, const HidInterface& itf, AdapterProbe probe, AdapterInfo* out) {
    out->kind = AdapterKind::Hid;
    out->place = {itf.usbPort, itf.usbSerial, itf.path};
    // Ids that are known and wrong end the matter without an open. Unknown ids can only be settled
    // by opening, so a names-only listing leaves such an interface out.
    const bool known = itf.attributesKnown && IsAdapter(itf.attributes);
    if (itf.attributesKnown && !known) return false;
    if (probe == AdapterProbe::NamesOnly) return known;
    HidOpenError error;
    std::unique_ptr<CHidHandle> handle = backend.Open(itf, error);
    // Without a handle, only the ids known beforehand prove this is an adapter. A node with
    // unknown ids that refuses permission is therefore dropped, while a known one is listed as
    // Permission.
    if (!handle) return known && StateOfRefusal(error.status, &out->state);
    HidAttributes attributes;
    if (!handle->GetAttributes(attributes, nullptr) || !IsAdapter(attributes)) return false;
    out->state = AdapterState::Ok;
    return true;
}

bool DescribeSerial(const AdapterSources& sources, const UartPortInfo& port, AdapterProbe probe, AdapterInfo* out) {
    out->kind = AdapterKind::Serial;
    out->place = {port.usbPort, port.usbSerial, port.path};
    if (probe == AdapterProbe::NamesOnly || !sources.openPort) return true;
    // Starts as Failed, so an opener that returns null without setting a status yields Error.
    UartOpenStatus status = UartOpenStatus::Failed;
    std::string error;
    // Opened and closed at once: the line settings are left alone.
    const std::unique_ptr<CUartPort> opened = sources.openPort(port.path, &status, &error);
    return StateOfRefusal(opened ? UartOpenStatus::Opened : status, &out->state);
}

}  // namespace

const char* AdapterKindName(AdapterKind kind) { return kind == AdapterKind::Hid ? "hid" : "serial"; }

const char* AdapterStateName(AdapterState state) {
    switch (state) {
        case AdapterState::Unknown: return "unknown";
        case AdapterState::Ok: return "ok";
        case AdapterState::Permission: return "permission";
        case AdapterState::Held: return "held";
        case AdapterState::Error: return "error";
    }
    return "unknown";
}

AdapterSources SystemAdapterSources(const LinkSettings& settings) {
    AdapterSources sources;
    sources.hid = CreateSystemHidBackend(settings.sysfsRoot, "/dev");
    // The root is captured by value, so the finder stays usable after settings is gone.
    sources.findPorts = [root = settings.sysfsRoot] { return UartFindPorts(root); };
    sources.openPort = &UartOpenPort;
    return sources;
}

std::vector<AdapterInfo> ListAdapters(const AdapterSources& sources, AdapterProbe probe) {
    std::vector<AdapterInfo> all;
    if (sources.hid) {
        std::vector<HidInterface> found = sources.hid->Enumerate();
        // The link looks at no more than these either.
        if (found.size() > kHidMaxInterfaces) found.resize(kHidMaxInterfaces);
        for (const HidInterface& itf : found) {
            // Fresh for each candidate, because a describe helper writes kind and place even when
            // it then rejects the candidate.
            AdapterInfo info;
            if (DescribeHid(*sources.hid, itf, probe, &info)) all.push_back(std::move(info));
        }
    }
    if (sources.findPorts) {
        for (const UartPortInfo& port : sources.findPorts()) {
            AdapterInfo info;
            if (DescribeSerial(sources, port, probe, &info)) all.push_back(std::move(info));
        }
    }
    return all;
}

std::vector<AdapterInfo> MatchingAdapters(const std::vector<AdapterInfo>& all, const AdapterSelector& selector) {
    std::vector<AdapterInfo> matching;
    for (const AdapterInfo& a : all) {
        const bool kindAllowed = a.kind == AdapterKind::Hid ? selector.AllowsHid() : selector.AllowsSerial();
        if (kindAllowed && selector.Matches(a.place)) matching.push_back(a);
    }
    return matching;
}

// Pass the list the adapter came from: the port is returned when exactly one entry matches it,
// without checking that this entry is the adapter. If two entries share a port, the count is 2 and
// the node's display name is returned instead, as it is for an empty port.
std::string SelectorFor(const AdapterInfo& adapter, const std::vector<AdapterInfo>& all) {
    const std::string& port = adapter.place.port;
    if (!port.empty()) {
        AdapterSelector byPort;
        ParseAdapterSelector(port, &byPort);
        if (MatchingAdapters(all, byPort).size() == 1) return port;
    }
    return DisplayNode(adapter.place.node);
}
