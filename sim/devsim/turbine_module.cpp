// Options of the simulated turbine controller (type 6) and its registration.
// The resource store's options and faults are the resource module's.
#include <cstring>
#include <memory>

#include "sim/devsim/resource_store.h"
#include "sim/devsim/sim_module.h"
#include "sim/devsim/turbine_handler.h"

namespace devsim {

namespace {

// The setter keeps the bare pointer, so the array must outlive the option set's use of it. N comes
// from the array type: the 19-byte status asks for 38 digits.
template <size_t N>
OptionSet::Setter SetHex(std::array<uint8_t, N>* target) {
    return [target](const std::string& v, std::string* error) {
        if (!ParseHexBytes(v, N, target->data())) {
            *error = "expected " + std::to_string(N * 2) + " hexadecimal digits";
            return false;
        }
        return true;
    };
}

// The options write straight into config_, and Install gives each handler its own copy. Options
// must therefore be parsed before Install runs; a later change does not reach handlers already
// added.
class TurbineModule : public SimModule {
public:
    const char* Name() const override { return "turbine controller"; }

    void AddOptions(OptionSet& o) override {
        TurbineConfig& t = config_;
        o.AddValue("turbine-state", "HEX", "loader state: byte 0 (ready: 0xA?) and block time ms (default A002)",
                   SetHex(&t.loaderState));
        o.AddValue("turbine-block-busy-ms", "MS", "how long storing a block keeps it busy (default 2)",
                   SetUnsigned(&t.blockBusyMs, 0, kMaxMs));
        o.AddValue("turbine-params", "HEX", "the 32-byte parameter block (bytes 0, 1 = 01 11 when valid)",
                   SetHex(&t.params));
        o.AddValue("turbine-settings", "HEX", "the 6-byte settings block", SetHex(&t.settings));
        o.AddValue("turbine-status", "HEX", "the 19-byte status record (bytes 14..16 run on in seconds)",
                   SetHex(&t.status));
        o.AddValue("turbine-name", "TEXT", "the name, up to 31 characters",
                   [&t](const std::string& v, std::string* error) {
                       // One of the 32 bytes is taken by byte 0, which stays zero, leaving 31 for
                       // text.
                       if (v.size() > t.name.size() - 1) {
                           *error = "at most 31 characters";
                           return false;
                       }
                       // Clearing first keeps the tail of a longer earlier name, such as the
                       // default, from showing behind a short one.
                       t.name.fill(0);
                       std::memcpy(t.name.data() + 1, v.data(), v.size());
                       return true;
                   });
    }

    bool Install(SimController& c, std::string*) override {
        // Other device types get no handler, and that still counts as success.
        if (c.State().deviceType == TurbineHandler::kDeviceType) {
            c.AddHandler(std::make_unique<TurbineHandler>(config_, SharedResourceOptions()));
        }
        return true;
    }

private:
    TurbineConfig config_;
};

// Must stay above `registration`, which is given a reference to it: objects in one source file are
// constructed in order of definition.
TurbineModule module;
ModuleRegistration registration(module);

}  // namespace
}  // namespace devsim
