#!/usr/bin/env bash
# tarvel-cli.exe under Wine upgrades a simulated turbine controller (type 6)
# end to end: the Linux firmware service and simulated controller on the
# loopback, the Windows build talking to them through Winsock. Passes when
# the change succeeds and the controller's flash and resource store hold
# exactly the build's firmware and resource images.
#
#   scripts/windows-e2e.sh [WINDOWS_BUILD] [LINUX_BUILD] [TARVEL_CLI_EXE]
# The third argument runs another tarvel-cli.exe than the build's (the one
# the setup program installed).
set -euo pipefail
winbuild=${1:-build/windows}
linbuild=${2:-build/default}
wine=${WINE64:-/usr/lib/wine/wine64}
cli=${3:-$winbuild/app/cli/tarvel-cli.exe}
server=$linbuild/sim/server/tarvel-server
devsim=$linbuild/sim/devsim/tarvel-devsim
catalogue=$linbuild/sim/server/demo-catalogue
accounts=$linbuild/sim/server/demo-accounts
export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$PWD/$winbuild/wineprefix}

for f in "$cli" "$server" "$devsim"; do
    [[ -x $f || -f $f ]] || { echo "windows-e2e: $f is not built" >&2; exit 1; }
done

# The newest type-6 build for hardware 1, and the version the controller
# runs before the change (the oldest one).
builds=$catalogue/type-6/hw-1
newest=$(ls "$builds" | sort -V | tail -n1)
oldest=$(ls "$builds" | sort -V | head -n1)
[[ $newest != "$oldest" ]] || { echo "windows-e2e: the catalogue needs two type-6 builds" >&2; exit 1; }
firmware=$builds/$newest/firmware.bin
resource=$builds/$newest/resource.bin

sim_name=windows-e2e
source "$(dirname "$0")/sim-lib.sh"

start server "$server" --catalogue "$catalogue" --accounts "$accounts" --quiet
server_port=$port
start devsim "$devsim" --type 6 --hw 1 --app-version "$oldest" --flash-out "$work/flash.bin" \
    --resource-out "$work/store.bin"
devsim_port=$port
read -r account password _ < <(grep -v '^#' "$accounts" | head -n1)

echo "windows-e2e: tarvel-cli.exe flashes $newest into a type-6 controller on 127.0.0.1:$devsim_port"
status=0
TARVEL_CLOUD_PASSWORD=$password timeout 180 "$wine" "$cli" --cloud-host 127.0.0.1 --cloud-port "$server_port" \
    --account "$account" --link-port "$devsim_port" --timeout 60 --yes flash "$newest" >"$work/cli.out" 2>&1 ||
    status=$?
if [[ $status != 0 ]]; then
    cat "$work/cli.out"
    echo "windows-e2e: FAILED: tarvel-cli.exe ended with status $status" >&2
    exit 1
fi
grep -Ev '^(firmware|resource) [0-9]+%' "$work/cli.out" || true

scripts_dir=$(dirname "$0")
"$scripts_dir/compare-images.py" "$firmware" "$work/flash.bin" "$resource" "$work/store.bin"
echo "windows-e2e: passed: flash and resource store are byte-identical to the images"
