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
cli=${3:-$winbuild/app/cli/tarvel-cli.exe}
sim_name=windows-e2e
source "$(dirname "$0")/windows-lib.sh"
need "$cli"
source "$scripts_dir/sim-lib.sh"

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

"$scripts_dir/compare-images.py" "$firmware" "$work/flash.bin" "$resource" "$work/store.bin"
echo "windows-e2e: passed: flash and resource store are byte-identical to the images"
