// The options of the simulated controller itself: its identity, the
// behaviours of its built-in commands, the injected faults and the transcript.
#pragma once

#include <string>

#include "sim/devsim/sim_controller.h"
#include "sim/devsim/sim_options.h"

namespace devsim {

struct CoreConfig {
    DeviceState state;
    CoreBehaviour behaviour;
    FaultPlan faults;
    std::string tracePath;
};

void AddCoreOptions(OptionSet& options, CoreConfig& config);

}  // namespace devsim
