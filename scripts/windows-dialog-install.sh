#!/usr/bin/env bash
# The Windows dialog's "Install from file…" under Wine and Xvfb: a cabinet
# downloaded by the Linux tarvel-cli is installed through tarvel.exe into a
# simulated turbine controller (type 6), the user's part played by
# win32_install_driver.exe (the system menu's entry, the file dialog, the
# question); the flash and the resource store must then be byte-identical
# to the build's images. Then the same install closed during its write,
# its question left open for the change's end to answer; then the labels'
# layout test, which needs a display.
#
#   scripts/windows-dialog-install.sh [WINDOWS_BUILD] [LINUX_BUILD]
set -euo pipefail
winbuild=${1:-build/windows}
linbuild=${2:-build/default}
exe=$winbuild/app/win32/tarvel.exe
driver=$winbuild/tests/win32_install_driver.exe
sim_name=windows-dialog-install
source "$(dirname "$0")/windows-lib.sh"
command -v xvfb-run >/dev/null || { echo "$sim_name: xvfb-run is missing" >&2; exit 1; }
need "$exe" "$driver" "$linux_cli"
source "$scripts_dir/sim-lib.sh"
export XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config

start server "$server" --catalogue "$catalogue" --accounts "$accounts" --quiet
server_port=$port
read -r account password _ < <(grep -v '^#' "$accounts" | head -n1)
export TARVEL_CLOUD_HOST=127.0.0.1 TARVEL_CLOUD_PORT=$server_port TARVEL_CLOUD_ACCOUNT=$account \
    TARVEL_CLOUD_PASSWORD=$password
"$linux_cli" --timeout 60 download "$newest" --type 6 --hw 1 --output "$work/package.cab" >"$work/download.out" 2>&1 ||
    { cat "$work/download.out"; echo "windows-dialog-install: FAILED: the download" >&2; exit 1; }

start devsim "$devsim" --type 6 --hw 1 --app-version "$oldest" --flash-out "$work/flash.bin" \
    --resource-out "$work/store.bin"
export TARVEL_LINK_PORT=$port

# drive OUT [MODE]: the driver's run of the install (in MODE), its output
# in OUT and shown; stops the run unless it ended with the success message.
drive() {
    local out=$1 status=0
    shift
    xvfb-run -a -s "-screen 0 800x600x24" timeout 300 bash -c '
        "$1" "$2" "$3" "$4" ${6:+"$6"}; status=$?; "$5" -k 2>/dev/null; exit $status' _ \
        "$wine" "$driver" "$(windows_path "$(realpath "$exe")")" "$(windows_path "$work/package.cab")" "$wineserver" \
        "$@" >"$out" 2>&1 || status=$?
    tr -d '\r' <"$out"
    [[ $status == 0 ]] || { echo "windows-dialog-install: FAILED: the driver ended with status $status" >&2; exit 1; }
    grep -q '^box: Firmware upgrade success!' "$out" ||
        { echo "windows-dialog-install: FAILED: no success message" >&2; exit 1; }
}

echo "windows-dialog-install: tarvel.exe installs $newest from a file into a type-6 controller"
drive "$work/driver.out"
"$scripts_dir/compare-images.py" "$firmware" "$work/flash.bin" "$resource" "$work/store.bin" ||
    { echo "windows-dialog-install: FAILED: the images written" >&2; exit 1; }
echo "windows-dialog-install: passed: installed from a file through the dialog, byte-identical"

# Closing during the write asks first; the question left open, the change's
# end answers it No: it is gone when the end message shows, and the dialog
# stays until the driver closes it. Slow blocks, so the write is seen.
start devsim-slow "$devsim" --type 6 --hw 1 --app-version "$oldest" --loader-block-delay 15 \
    --turbine-block-busy-ms 15
export TARVEL_LINK_PORT=$port
echo "windows-dialog-install: the question before closing during the write goes when the change ends"
drive "$work/driver-close.out" close-during-write
grep -q '^question gone when the end showed' "$work/driver-close.out" ||
    { echo "windows-dialog-install: FAILED: the close question outlived the change" >&2; exit 1; }
echo "windows-dialog-install: passed: the close question went with the change's end"

# The labels fitted to their text, on a display (ctest's run has none).
layout_test=$winbuild/tests/app_win32_layout_windows_test.exe
need "$layout_test"
xvfb-run -a timeout 120 bash -c '"$1" "$2"; status=$?; "$3" -k 2>/dev/null; exit $status' _ \
    "$wine" "$layout_test" "$wineserver" >"$work/layout.out" 2>&1 ||
    { tr -d '\r' <"$work/layout.out"; echo "$sim_name: FAILED: the labels' layout" >&2; exit 1; }
grep -q 'PASSED.* 2 tests' "$work/layout.out" ||
    { tr -d '\r' <"$work/layout.out"; echo "$sim_name: FAILED: the labels' layout did not run" >&2; exit 1; }
echo "windows-dialog-install: passed: the labels are fitted to their text"
