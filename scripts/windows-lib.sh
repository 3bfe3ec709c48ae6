# Sourced by the Windows runs under Wine that drive the Linux simulators:
# Wine and its prefix, the Linux build's tarvel-cli and simulators with the
# demo catalogue and accounts, the newest and the oldest type-6 build for
# hardware 1, and helpers. Set `winbuild`, `linbuild` and `sim_name` first.
wine=${WINE64:-/usr/lib/wine/wine64}
wineserver=${WINESERVER:-$(dirname "$wine")/wineserver}
export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$PWD/$winbuild/wineprefix}
linux_cli=$linbuild/app/cli/tarvel-cli
server=$linbuild/sim/server/tarvel-server
devsim=$linbuild/sim/devsim/tarvel-devsim
catalogue=$linbuild/sim/server/demo-catalogue
accounts=$linbuild/sim/server/demo-accounts
scripts_dir=$(dirname "${BASH_SOURCE[0]}")

# need FILE...: stops the run unless each is built.
need() {
    for f in "$@"; do
        [[ -f $f ]] || { echo "$sim_name: $f is not built" >&2; exit 1; }
    done
}
need "$server" "$devsim"

builds=$catalogue/type-6/hw-1
newest=$(ls "$builds" | sort -V | tail -n1)
oldest=$(ls "$builds" | sort -V | head -n1)
[[ $newest != "$oldest" ]] || { echo "$sim_name: the catalogue needs two type-6 builds" >&2; exit 1; }
firmware=$builds/$newest/firmware.bin
resource=$builds/$newest/resource.bin

# A Linux path as Windows programs name it (Wine's Z: drive).
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
