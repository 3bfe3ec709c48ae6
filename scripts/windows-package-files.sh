#!/usr/bin/env bash
# Package files across the two systems: a cabinet downloaded by the Linux
# tarvel-cli flashes a simulated turbine controller (type 6) through
# tarvel-cli.exe under Wine, and one downloaded by tarvel-cli.exe flashes it
# through the Linux tarvel-cli; each time the flash and the resource store
# must be byte-identical to the build's images. A cabinet with one byte
# changed is refused by both, with nothing sent to the controller, and a zip
# package of version 1.2.16 gets tarvel-cli.exe's message naming the format
# it needs.
#
#   scripts/windows-package-files.sh [WINDOWS_BUILD] [LINUX_BUILD] [TARVEL_CLI_EXE]
# The third argument runs another tarvel-cli.exe than the build's (the one
# the setup program installed).
set -euo pipefail
winbuild=${1:-build/windows}
linbuild=${2:-build/default}
exe=${3:-$winbuild/app/cli/tarvel-cli.exe}
sim_name=windows-package-files
source "$(dirname "$0")/windows-lib.sh"
need "$exe" "$linux_cli"
source "$scripts_dir/sim-lib.sh"
# The Linux tarvel-cli keeps its history in the work folder, not the user's.
export XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config

start server "$server" --catalogue "$catalogue" --accounts "$accounts" --quiet
server_port=$port
read -r account password _ < <(grep -v '^#' "$accounts" | head -n1)
export TARVEL_CLOUD_PASSWORD=$password

fail() {
    echo "windows-package-files: FAILED: $*" >&2
    exit 1
}

# run NAME WINDOWS|LINUX ARGS...: one tarvel-cli run with the service's
# settings; its status in `status`, its output in $work/NAME.out.
run() {
    local name=$1 side=$2
    shift 2
    local common=(--cloud-host 127.0.0.1 --cloud-port "$server_port" --account "$account" --timeout 60 --yes)
    status=0
    if [[ $side == windows ]]; then
        timeout 180 "$wine" "$exe" "${common[@]}" "$@" >"$work/$name.out" 2>&1 || status=$?
    else
        timeout 180 "$linux_cli" "${common[@]}" "$@" >"$work/$name.out" 2>&1 || status=$?
    fi
}

# flash NAME WINDOWS|LINUX FILE: the file into a fresh type-6 controller.
flash() {
    local name=$1 side=$2 file=$3
    start "$name-devsim" "$devsim" --type 6 --hw 1 --app-version "$oldest" --flash-out "$work/$name.flash" \
        --resource-out "$work/$name.store" --trace "$work/$name.trace"
    run "$name" "$side" --link-port "$port" flash --file "$file"
}

# From Linux to Windows.
run linux-download linux download "$newest" --type 6 --hw 1 --output "$work/linux.cab"
[[ $status == 0 ]] || { cat "$work/linux-download.out"; fail "the Linux download ended with status $status"; }
echo "windows-package-files: tarvel-cli.exe flashes the cabinet downloaded on Linux"
flash from-linux windows "$(windows_path "$work/linux.cab")"
[[ $status == 0 ]] || { cat "$work/from-linux.out"; fail "tarvel-cli.exe flash --file ended with status $status"; }
"$scripts_dir/compare-images.py" "$firmware" "$work/from-linux.flash" "$resource" "$work/from-linux.store" ||
    fail "the Linux cabinet flashed from Windows"

# From Windows to Linux.
run windows-download windows download "$newest" --type 6 --hw 1 --output "$(windows_path "$work/windows.cab")"
[[ $status == 0 ]] || { cat "$work/windows-download.out"; fail "tarvel-cli.exe download ended with status $status"; }
echo "windows-package-files: tarvel-cli flashes the cabinet downloaded on Windows"
flash from-windows linux "$work/windows.cab"
[[ $status == 0 ]] || { cat "$work/from-windows.out"; fail "tarvel-cli flash --file ended with status $status"; }
"$scripts_dir/compare-images.py" "$firmware" "$work/from-windows.flash" "$resource" "$work/from-windows.store" ||
    fail "the Windows cabinet flashed from Linux"

# Refused on both, before the controller is sent into its boot loader (its
# enter command as the simulator's transcript shows it).
refused() {
    local name=$1 words=$2
    [[ $status == 1 ]] || { cat "$work/$name.out"; fail "$name: status $status, not 1"; }
    grep -q "$words" "$work/$name.out" || { cat "$work/$name.out"; fail "$name: no '$words' in the output"; }
    [[ ! -s $work/$name.flash ]] || fail "$name: the controller's flash was written"
    ! grep -q 'r=0 n=2 \[02 FD\]' "$work/$name.trace" || fail "$name: the controller was sent into its boot loader"
}
python3 - "$work/windows.cab" "$work/damaged.cab" <<'EOF'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
data[len(data) // 2] ^= 0x01
open(sys.argv[2], 'wb').write(data)
EOF
flash damaged-windows windows "$(windows_path "$work/damaged.cab")"
refused damaged-windows "refused"
flash damaged-linux linux "$work/damaged.cab"
refused damaged-linux "refused"

# A zip package of version 1.2.16: read on Linux, named on Windows.
zip=$scripts_dir/../tests/package/data/type2-2.0.1-deflated-1.2.16.zip
flash zip-windows windows "$(windows_path "$(realpath "$zip")")"
refused zip-windows "zip package file of Tarvel 1.2.16"
echo "windows-package-files: passed: cabinets from either system flash byte-identical on the other; damage and zip refused"
