#!/usr/bin/env bash
# Builds the Debian packages, unpacks them into a temporary folder and checks
# that every file is in the package it belongs to, that tarvel-cli needs no
# Qt, that every package carries its copyright and changelog, and that the
# unpacked tarvel-cli runs. (The release build's packages get lintian and
# the hardening checks on top: scripts/check-packages.)
set -euo pipefail
build=$1
expect_gui=$2   # 1 when the Qt dialog is built
expect_sims=$3  # 1 when the simulators are built
version=$4      # the project's version

cd "$build"
rm -rf packages
cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail=0
problem() {
    echo "$*"
    fail=1
}

# unpack NAME: the package's files under $tmp/NAME; its path in $deb.
unpack() {
    deb=packages/${1}_${version}_$(dpkg --print-architecture).deb
    [[ -f $deb ]] || { problem "no package $deb"; return 1; }
    dpkg-deb -x "$deb" "$tmp/$1"
}
need() {
    [[ -e "$tmp/$1" ]] || problem "missing from the package: $1"
}
lacks() {
    [[ ! -e "$tmp/$1" ]] || problem "in the wrong package: $1"
}
# Every package: the machine-readable copyright and the changelog.
legal() {
    need "$1/usr/share/doc/$1/changelog.gz"
    need "$1/usr/share/doc/$1/copyright"
    [[ ! -f "$tmp/$1/usr/share/doc/$1/copyright" ]] ||
        head -n1 "$tmp/$1/usr/share/doc/$1/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        problem "$1: copyright is not in the machine-readable format"
}

unpack tarvel-cli && cli_deb=$deb
need tarvel-cli/usr/bin/tarvel-cli
need tarvel-cli/usr/lib/udev/rules.d/70-tarvel.rules
need tarvel-cli/usr/share/man/man1/tarvel-cli.1.gz
need tarvel-cli/usr/share/bash-completion/completions/tarvel-cli
lacks tarvel-cli/usr/bin/tarvel
lacks tarvel-cli/usr/bin/tarvel-devsim
lacks tarvel-cli/usr/share/applications/tarvel.desktop
legal tarvel-cli
cli_depends=$(dpkg-deb -f "$cli_deb" Depends)
[[ "$cli_depends" == *libc6* ]] || problem "tarvel-cli: Depends lacks libc6: $cli_depends"
[[ "$cli_depends" != *qt* ]] || problem "tarvel-cli depends on Qt: $cli_depends"
rules=$tmp/tarvel-cli/usr/lib/udev/rules.d/70-tarvel.rules
for rule in 'TAG+="uaccess"' 'GROUP="plugdev"' 'MODE="0660"' 'ENV{ID_MM_DEVICE_IGNORE}="1"'; do
    grep -qF "$rule" "$rules" || problem "udev rules without $rule"
done

if [[ "$expect_gui" == 1 ]]; then
    unpack tarvel && gui_deb=$deb
    need tarvel/usr/bin/tarvel
    need tarvel/usr/share/applications/tarvel.desktop
    need tarvel/usr/share/icons/hicolor/scalable/apps/tarvel.svg
    for size in 16 32 48 128 256; do need "tarvel/usr/share/icons/hicolor/${size}x${size}/apps/tarvel.png"; done
    ls "$tmp"/tarvel/usr/share/metainfo/*.metainfo.xml >/dev/null 2>&1 || problem "missing from the package: the metainfo"
    need tarvel/usr/share/man/man1/tarvel.1.gz
    lacks tarvel/usr/bin/tarvel-cli
    lacks tarvel/usr/lib/udev/rules.d/70-tarvel.rules
    legal tarvel
    gui_depends=$(dpkg-deb -f "$gui_deb" Depends)
    [[ "$gui_depends" == *"tarvel-cli (= $version)"* ]] || problem "tarvel: Depends lacks tarvel-cli: $gui_depends"
    [[ "$gui_depends" == *libqt6widgets6* ]] || problem "tarvel: Depends lacks Qt: $gui_depends"
    [[ "$(dpkg-deb -f "$gui_deb" Recommends)" == *fonts-noto-cjk*fonts-wqy-microhei* ]] ||
        problem "tarvel recommends no CJK font"
fi

if [[ "$expect_sims" == 1 ]]; then
    unpack tarvel-simulators
    need tarvel-simulators/usr/bin/tarvel-devsim
    need tarvel-simulators/usr/bin/tarvel-server
    need tarvel-simulators/usr/share/man/man1/tarvel-devsim.1.gz
    need tarvel-simulators/usr/share/man/man1/tarvel-server.1.gz
    legal tarvel-simulators
fi

# One version everywhere: the packages' field, --version, the man pages.
for deb in packages/*.deb; do
    [[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || problem "$deb: Version is not $version"
done
shown=$("$tmp/tarvel-cli/usr/bin/tarvel-cli" --version)
[[ "$shown" == "tarvel-cli $version" ]] || problem "unexpected --version: $shown"
for page in "$tmp"/*/usr/share/man/man1/*.1.gz; do
    zcat "$page" | grep -q "^\.TH .* \"Tarvel $version\"" || problem "${page#"$tmp"/}: not marked $version"
done

[[ $fail == 0 ]] && echo "packages ok: $(ls packages/*.deb | tr '\n' ' ')"
exit $fail
