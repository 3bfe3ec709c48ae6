#!/usr/bin/env bash
# Builds the Debian packages, unpacks them into a temporary folder and checks
# that every file is where it belongs and that the unpacked tarvel-cli runs.
set -euo pipefail
build=$1
expect_gui=$2   # 1 when the Qt dialog is built
expect_sims=$3  # 1 when the simulators are built

cd "$build"
rm -rf packages
cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tool_deb=$(ls packages/tarvel_*.deb)
dpkg-deb -x "$tool_deb" "$tmp/tool"

fail=0
need() {
    if [[ ! -e "$tmp/$1" ]]; then
        echo "missing from the package: ${1#*/}"
        fail=1
    fi
}
need tool/usr/bin/tarvel-cli
[[ "$expect_gui" == 1 ]] && need tool/usr/bin/tarvel
need tool/usr/share/applications/tarvel.desktop
need tool/usr/share/icons/hicolor/scalable/apps/tarvel.svg
for size in 16 32 48 128 256; do need "tool/usr/share/icons/hicolor/${size}x${size}/apps/tarvel.png"; done
need tool/usr/lib/udev/rules.d/70-tarvel.rules
need tool/usr/share/man/man1/tarvel-cli.1.gz
need tool/usr/share/bash-completion/completions/tarvel-cli
# The simulators are not part of the tool's package.
[[ -e "$tmp/tool/usr/bin/tarvel-devsim" || -e "$tmp/tool/usr/bin/tarvel-server" ]] && { echo "simulators inside the tool package"; fail=1; }

if [[ "$expect_sims" == 1 ]]; then
    sim_deb=$(ls packages/tarvel-simulators_*.deb)
    dpkg-deb -x "$sim_deb" "$tmp/sims"
    need sims/usr/bin/tarvel-devsim
    need sims/usr/bin/tarvel-server
fi

grep -q 'TAG+="uaccess"' "$tmp/tool/usr/lib/udev/rules.d/70-tarvel.rules" || { echo "udev rule without uaccess"; fail=1; }
depends=$(dpkg-deb -f "$tool_deb" Depends)
[[ "$depends" == *libc6* ]] || { echo "Depends lacks libc6: $depends"; fail=1; }
[[ "$expect_gui" == 1 && "$depends" != *libqt6widgets6* ]] && { echo "Depends lacks Qt: $depends"; fail=1; }

version=$("$tmp/tool/usr/bin/tarvel-cli" --version)
[[ "$version" == *1.2.16* ]] || { echo "unexpected --version: $version"; fail=1; }

[[ $fail == 0 ]] && echo "package ok: $tool_deb ($depends)"
exit $fail
