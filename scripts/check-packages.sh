#!/usr/bin/env bash
# Checks the Debian packages of the release build as a distribution would:
# lintian with no error and no warning; every ELF binary stripped, PIE, with
# full RELRO (BIND_NOW), the stack protector and fortified calls; the package
# holding tarvel-cli free of Qt; a machine-readable copyright in every
# package; the desktop entry and the AppStream metainfo valid.
#
#   scripts/check-packages.sh [PACKAGE_DIR]
set -euo pipefail
dir=${1:-build/release/packages}
arch=$(dpkg --print-architecture)
version=$(sed -n 's/^project(tarvel VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
problem() {
    echo "check-packages: $*" >&2
    fail=1
}

debs=()
for name in tarvel-cli tarvel tarvel-simulators; do
    deb=$dir/${name}_${version}_${arch}.deb
    if [[ -f $deb ]]; then
        debs+=("$deb")
        dpkg-deb -x "$deb" "$tmp/$name"
    else
        problem "no package $deb"
    fi
done
[[ ${#debs[@]} -gt 0 ]] || exit 1

# Lintian: overrides only where a tag does not apply, shipped in the package
# with the reason beside each (packaging/lintian/).
echo "check-packages: lintian ${debs[*]}"
status=0
lintian --fail-on error,warning --display-info "${debs[@]}" >"$tmp/lintian.out" 2>&1 || status=$?
grep -v '^running with root privileges' "$tmp/lintian.out" || true
[[ $status == 0 ]] || problem "lintian reports an error or a warning (above)"

# Hardening of every ELF file, read from its headers.
is_elf() { [[ "$(head -c4 "$1" | od -An -c | tr -d ' ')" == '177ELF' ]]; }
while IFS= read -r -d '' file; do
    is_elf "$file" || continue
    name=${file#"$tmp"/}
    sections=$(readelf -W -S "$file")
    dynamic=$(readelf -W -d "$file")
    symbols=$(readelf -W --dyn-syms "$file")
    missing=()
    grep -qE '\.symtab|\.debug_' <<<"$sections" && missing+=("stripping")
    readelf -W -h "$file" | grep -qE 'Type:[[:space:]]+DYN' || missing+=("PIE")
    readelf -W -l "$file" | grep -q GNU_RELRO || missing+=("RELRO")
    grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || missing+=("BIND_NOW")
    grep -q '__stack_chk_fail' <<<"$symbols" || missing+=("stack protector")
    grep -qE '__[a-z_]+_chk@' <<<"$symbols" || missing+=("fortified calls")
    if [[ ${#missing[@]} -gt 0 ]]; then
        problem "$name lacks: $(IFS=,; echo "${missing[*]}")"
    else
        echo "check-packages: $name: stripped, PIE, RELRO, BIND_NOW, stack protector, fortified calls"
    fi
done < <(find "$tmp" -type f -print0)

# tarvel-cli runs on a host without Qt.
if [[ -d $tmp/tarvel-cli ]]; then
    depends=$(dpkg-deb -f "$dir/tarvel-cli_${version}_${arch}.deb" Depends)
    [[ "$depends" != *qt* ]] || problem "tarvel-cli depends on Qt: $depends"
    readelf -W -d "$tmp/tarvel-cli/usr/bin/tarvel-cli" | grep -qi 'NEEDED.*libQt' && problem "tarvel-cli links Qt"
fi

for name in tarvel-cli tarvel tarvel-simulators; do
    [[ -d $tmp/$name ]] || continue
    copyright=$tmp/$name/usr/share/doc/$name/copyright
    if [[ ! -f $copyright ]]; then
        problem "$name has no copyright file"
    elif ! head -n1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'; then
        problem "$name: the copyright file is not machine-readable"
    fi
done

if [[ -d $tmp/tarvel ]]; then
    desktop-file-validate "$tmp/tarvel/usr/share/applications/tarvel.desktop" || problem "the desktop entry does not validate"
    for metainfo in "$tmp"/tarvel/usr/share/metainfo/*.metainfo.xml; do
        appstreamcli validate --no-net --pedantic "$metainfo" || problem "the metainfo does not validate"
    done
fi

if [[ $fail == 0 ]]; then
    echo "check-packages: passed: ${debs[*]}"
fi
exit $fail
