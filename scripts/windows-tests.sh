#!/usr/bin/env bash
# The Windows build's tests under Wine: the portable test suite through
# ctest, tarvel-cli.exe end to end against the Linux simulators, package
# files across the two systems, the setup program installed, used and
# uninstalled, the screenshots of tarvel.exe and its "Install from file…".
#
#   scripts/windows-tests.sh [WINDOWS_BUILD] [LINUX_BUILD]
set -euo pipefail
winbuild=${1:-build/windows}
linbuild=${2:-build/default}
wine=${WINE64:-/usr/lib/wine/wine64}
wineserver=${WINESERVER:-$(dirname "$wine")/wineserver}
export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$PWD/$winbuild/wineprefix}
# Wine programs wait much of their time: four at once even on two cores.
jobs=${WINE_TEST_JOBS:-4}

# One Wine server for the whole run: started once (with the prefix made on
# the first run), it spares every test program the server's start-up.
mkdir -p "$WINEPREFIX"
"$wineserver" -p
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wine" wineboot --init >/dev/null 2>&1 || true

# Under Wine on a loaded machine a test program can fail to start (it ends
# at once, with no output) or, moving many megabytes (the client's
# back-pressure), run past its time-out: a test that did not pass runs once
# more. The same portable tests run natively in make test with no second
# try, so a real fault still fails there.
ctest --test-dir "$winbuild" -j "$jobs" --output-on-failure --repeat until-pass:2
scripts/windows-e2e.sh "$winbuild" "$linbuild"
scripts/windows-package-files.sh "$winbuild" "$linbuild"
# The setup program in a fresh prefix of its own (and its own Wine server).
scripts/windows-installer-test.sh "$winbuild" "$linbuild"
# The screenshots start their own server on their own display.
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w 2>/dev/null || true
scripts/windows-screenshots.sh "$winbuild"
# The dialog's install from file, on a display of its own.
scripts/windows-dialog-install.sh "$winbuild" "$linbuild"
