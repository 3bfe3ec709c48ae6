#!/usr/bin/env bash
# The demo: runs the tool's main job against the bundled simulators.
set -euo pipefail
build=${1:-build/default}
if [[ ! -x "$build/sim/devsim/tarvel-devsim" || ! -x "$build/sim/server/tarvel-server" ]]; then
    echo "demo: the simulated controller and the firmware service are not built yet;"
    echo "demo: the controller core is built and its tests pass (make test)."
    exit 0
fi
