// Every adapter this host shows, HID and serial, with where it sits on the
// USB and whether this user can open it now: what a technician needs to
// tell the adapters of a bench apart and choose one (link/adapter_selector.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/adapter_selector.h"
#include "link/hid_backend.h"
#include "link/link_settings.h"
#include "link/uart_port.h"

enum class AdapterKind { Hid, Serial };

enum class AdapterState {
    Unknown,     // not opened to find out
    Ok,          // this user can open it now
    Permission,  // this user may not open it
    Held,        // another program has it open
    Error,       // it refused to open for another reason
};

struct AdapterInfo {
    AdapterKind kind = AdapterKind::Hid;
    AdapterPlace place;
    AdapterState state = AdapterState::Unknown;
};

// Stable names, for scripts: "hid", "serial"; "ok", "permission", "held",
// "error", "unknown".
const char* AdapterKindName(AdapterKind kind);
const char* AdapterStateName(AdapterState state);

// Where the adapters are looked for; tests lay out their own.
struct AdapterSources {
    std::shared_ptr<CHidBackend> hid;
    std::function<std::vector<UartPortInfo>()> findPorts;
    UartPortOpener openPort;
};

// This system's HID interfaces and serial ports, searched as the links
// search them (the sysfs root of `settings`).
AdapterSources SystemAdapterSources(const LinkSettings& settings);

enum class AdapterProbe {
    NamesOnly,    // nothing is opened; every state Unknown
    OpenToCheck,  // each adapter is opened and closed again at once
};

// The HID adapters in the system's order, then the serial ports. An
// adapter that goes away while it is looked at is left out; so is a HID
// interface whose ids are only known once open, unless it is opened.
std::vector<AdapterInfo> ListAdapters(const AdapterSources& sources, AdapterProbe probe);

// Those of `all` that `selector` names (all of them without one; none for
// a link service).
std::vector<AdapterInfo> MatchingAdapters(const std::vector<AdapterInfo>& all, const AdapterSelector& selector);

// A selector that names `adapter` alone among `all`: its USB port path
// when no other adapter has that one, else its node (as the user knows it).
AdapterSelector SelectorFor(const AdapterInfo& adapter, const std::vector<AdapterInfo>& all);
