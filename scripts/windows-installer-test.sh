#!/usr/bin/env bash
# The Windows setup program under Wine, as a user gets it: installed
# silently (/S) into a fresh prefix, the installed tarvel-cli.exe upgrades a
# simulated controller end to end against the Linux simulators
# (windows-e2e.sh), downloads a package file and installs from files
# (windows-package-files.sh), then the registered uninstaller, run
# silently, removes it: no file of it, no Start-menu entry and no
# Add/Remove Programs entry is left (the user's own history of changes
# stays).
#
#   scripts/windows-installer-test.sh [WINDOWS_BUILD] [LINUX_BUILD]
set -euo pipefail
winbuild=${1:-build/windows}
linbuild=${2:-build/default}
wine=${WINE64:-/usr/lib/wine/wine64}
wineserver=${WINESERVER:-$(dirname "$wine")/wineserver}
version=$(sed -n 's/^project(tarvel VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
setup=$winbuild/packages/Tarvel-$version-setup.exe
[[ -f $setup ]] || { echo "windows-installer: $setup is not built (make package-windows)" >&2; exit 1; }

# A prefix of its own, made for this run: nothing of an earlier install
# or of the other tests can hide a file the uninstaller leaves.
mkdir -p "$winbuild"
prefix=$(mktemp -d "$PWD/$winbuild/installer-prefix.XXXXXX")
export WINEDEBUG=-all WINEPREFIX=$prefix
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$prefix"
}
trap cleanup EXIT
"$wine" wineboot --init >/dev/null 2>&1 || true
"$wineserver" -w

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvel'
drive=$prefix/drive_c
installed=$drive/Program\ Files/Tarvel
shortcut=$drive/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Tarvel.lnk
fail=0
problem() {
    echo "windows-installer: FAILED: $*" >&2
    fail=1
}
# Every file of the prefix but Wine's own (windows/) and the temporary
# folders: the setup program unpacks its plug-ins there, and the
# uninstaller runs from a copy of itself there, which Windows deletes at the
# next restart (NSIS marks it so; it cannot delete itself while it runs).
files() {
    (cd "$drive" && find . -path ./windows -prune -o -path './users/*/Temp' -prune -o -path '*/AppData/Local/Temp' -prune -o -print | sort)
}
registered() {
    "$wine" reg query "$uninstall_key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v v="$1" '$1 == v { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}

files >"$prefix.before"
echo "windows-installer: $setup /S into a fresh prefix"
"$wine" "$setup" /S
"$wineserver" -w
for f in tarvel.exe tarvel-cli.exe uninstall.exe LICENSE.txt NOTICES.txt; do
    [[ -f $installed/$f ]] || problem "Program Files\\Tarvel\\$f is not installed"
done
[[ -f $shortcut ]] || problem "no Start-menu entry"
# The programs carry the project's version in their version information.
for f in tarvel.exe tarvel-cli.exe; do
    shown=$(strings -el "$installed/$f" 2>/dev/null | grep -A1 -x FileVersion | tail -n1 || true)
    [[ "$shown" == "$version" ]] || problem "$f has file version '$shown', not $version"
done
[[ "$(registered DisplayVersion)" == "$version" ]] || problem "Add/Remove Programs has no entry for $version"
uninstall=$(registered QuietUninstallString)
[[ $uninstall == *'uninstall.exe" /S' ]] || problem "no silent uninstall command registered: '$uninstall'"
[[ $fail == 0 ]] || exit 1

scripts/windows-e2e.sh "$winbuild" "$linbuild" "$installed/tarvel-cli.exe"
scripts/windows-package-files.sh "$winbuild" "$linbuild" "$installed/tarvel-cli.exe"
"$wineserver" -w

# The uninstaller copies itself to the temporary folder and runs from there
# (so that it can delete itself): wait for every process of the prefix.
echo "windows-installer: uninstall.exe /S"
"$wine" "$installed/uninstall.exe" /S
"$wineserver" -w
[[ ! -e $installed ]] || problem "left behind: $(cd "$installed" && ls -A | tr '\n' ' ')"
[[ ! -e $shortcut ]] || problem "the Start-menu entry is left"
"$wine" reg query "$uninstall_key" >/dev/null 2>&1 && problem "the Add/Remove Programs entry is left"
# The one file the change itself adds is the user's history of changes in
# %LOCALAPPDATA%\Tarvel: a record of what was written into which controller,
# which is the user's and stays (as the settings and the password do).
files | grep -v -x -e './users/[^/]*/AppData/Local/Tarvel' -e './users/[^/]*/AppData/Local/Tarvel/history.jsonl' \
    >"$prefix.after" || true
if ! diff -u "$prefix.before" "$prefix.after" >"$prefix.diff"; then
    problem "files differ from before the install:"
    grep '^[+-]\./' "$prefix.diff" >&2 || true
fi
rm -f "$prefix.before" "$prefix.after" "$prefix.diff"
[[ $fail == 0 ]] && echo "windows-installer: passed: installed, upgraded a controller, uninstalled without a trace"
exit $fail
