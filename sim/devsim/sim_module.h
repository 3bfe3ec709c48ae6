// How the parts of tarvel-devsim plug in. A module declares its command-line
// options and, once they are parsed, installs its register handlers into the
// controller; a transport serves the controller on some medium (the TCP link
// service, a serial pty). Both register themselves from their own source
// file with a static registration object, so adding one touches no shared
// file:
//
//   namespace {
//   class BootLoaderModule : public devsim::SimModule { ... };
//   BootLoaderModule module;
//   devsim::ModuleRegistration registration(module);
//   }
#pragma once

#include <string>
#include <vector>

#include "sim/devsim/sim_controller.h"
#include "sim/devsim/sim_options.h"

namespace devsim {

class SimModule {
public:
    virtual ~SimModule() = default;
    virtual const char* Name() const = 0;
    // Declares the module's options (called before parsing).
    virtual void AddOptions(OptionSet& /*options*/) {}
    // After parsing: plugs the handlers in. false with *error to refuse the
    // combination of options given.
    virtual bool Install(SimController& /*controller*/, std::string* /*error*/) { return true; }
};

class SimTransport {
public:
    virtual ~SimTransport() = default;
    // Serves the controller until the calling thread (a CMThread) is asked
    // to stop. Prints its ready line on stdout (and flushes it) once a peer
    // can reach it; on a fatal error prints the reason on stderr. Returns the
    // exit status (0 after a stop).
    virtual int Serve(SimController& controller) = 0;
};

// Modules are installed in registration order; a transport is picked by name
// (--transport NAME, or a module's own option through SelectTransport).
class SimRegistry {
public:
    static void AddModule(SimModule* module);
    static const std::vector<SimModule*>& Modules();
    static void AddTransport(const std::string& name, SimTransport* transport);
    static SimTransport* FindTransport(const std::string& name);
    static std::vector<std::string> TransportNames();
    static void SelectTransport(const std::string& name);
    static const std::string& SelectedTransport();
};

struct ModuleRegistration {
    explicit ModuleRegistration(SimModule& module) { SimRegistry::AddModule(&module); }
};

struct TransportRegistration {
    TransportRegistration(const std::string& name, SimTransport& transport) {
        SimRegistry::AddTransport(name, &transport);
    }
};

}  // namespace devsim
