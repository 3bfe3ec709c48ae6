#!/usr/bin/env bash
# The demo: a whole firmware change against the bundled simulators.
#
# Starts the firmware service with its demo catalogue and a simulated
# controller behind the local link service, both on loopback ports chosen
# free, then the window pointed at them. Without a display it runs the
# change headless with tarvel-cli instead. The tool's settings are
# overridden for this run only (environment); the user's own settings and
# keyring are not touched. Everything it started is stopped when it ends.
set -euo pipefail
build=${1:-build/default}
server=$build/sim/server/tarvel-server
devsim=$build/sim/devsim/tarvel-devsim
cli=$build/app/cli/tarvel-cli
window=$build/app/qt/tarvel
catalogue=$build/sim/server/demo-catalogue
accounts=$build/sim/server/demo-accounts

if [[ ! -x $server || ! -x $devsim || ! -x $cli || ! -d $catalogue ]]; then
    echo "demo: the simulators or tarvel-cli are not built in $build" >&2
    exit 1
fi

sim_name=demo
source "$(dirname "$0")/sim-lib.sh"
trap 'exit 130' INT
trap 'exit 143' TERM

start server "$server" --catalogue "$catalogue" --accounts "$accounts" --quiet
server_port=$port
# An engine controller (type 2, hardware 1) running 1.2.0: the catalogue has
# an older and a newer build for it.
start devsim "$devsim" --type 2 --hw 1 --app-version 1.2.0 --loader-scheme simple --flash-out "$work/flash.bin"
devsim_port=$port
read -r account password _ < <(grep -v '^#' "$accounts" | head -n1)

export TARVEL_CLOUD_HOST=127.0.0.1
export TARVEL_CLOUD_PORT=$server_port
export TARVEL_CLOUD_ACCOUNT=$account
export TARVEL_CLOUD_PASSWORD=$password
export TARVEL_LINK_PORT=$devsim_port
echo "demo: firmware service on 127.0.0.1:$server_port, simulated controller on 127.0.0.1:$devsim_port"

if [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} && -x $window ]]; then
    echo "demo: double-click a build in the list to change the controller's firmware; close the window to end"
    "$window"
    exit 0
fi

echo "demo: no display; the change runs headless"
newest=$("$cli" --json list | grep -o '"version":"[0-9.]*"' | head -n1 | cut -d'"' -f4)
if [[ -z $newest ]]; then
    echo "demo: the catalogue is empty" >&2
    exit 1
fi
"$cli" status
"$cli" list
echo "demo: flashing $newest"
status=0
"$cli" --yes flash "$newest" || status=$?
if [[ -s $work/flash.bin ]]; then
    echo "demo: the simulated controller now holds $(stat -c %s "$work/flash.bin") bytes of firmware"
fi
"$cli" status || true
exit $status
