/*
 * Keeps the process-wide lists of modules and transports and the name of the selected transport.
 * Registration objects append to the lists as they are constructed, and lookups read them later.
 * The lists hold plain pointers without owning them, so registered objects must outlive their use,
 * and nothing here locks.
 */
#include "sim/devsim/sim_module.h"

#include <utility>

namespace devsim {

namespace {
// Function-local statics: registration objects in other files run during
// static initialisation, in an order nobody controls.
std::vector<SimModule*>& ModuleList() {
    static std::vector<SimModule*> modules;
    return modules;
}
std::vector<std::pair<std::string, SimTransport*>>& TransportList() {
    static std::vector<std::pair<std::string, SimTransport*>> transports;
    return transports;
}
std::string& Selected() {
    static std::string name = "tcp";
    return name;
}
}  // namespace

void SimRegistry::AddModule(SimModule* module) { ModuleList().push_back(module); }
const std::vector<SimModule*>& SimRegistry::Modules() { return ModuleList(); }

void SimRegistry::AddTransport(const std::string& name, SimTransport* transport) {
    TransportList().emplace_back(name, transport);
}

SimTransport* SimRegistry::FindTransport(const std::string& name) {
    // The first match wins, so a second transport under the same name is not found.
    for (auto& [n, t] : TransportList())
        if (n == name) return t;
    return nullptr;
}

std::vector<std::string> SimRegistry::TransportNames() {
    std::vector<std::string> names;
    for (auto& entry : TransportList()) names.push_back(entry.first);
    return names;
}

// The name is not checked here; an unknown one shows up as a null from FindTransport().
void SimRegistry::SelectTransport(const std::string& name) { Selected() = name; }
const std::string& SimRegistry::SelectedTransport() { return Selected(); }

}  // namespace devsim
