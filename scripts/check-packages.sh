#!/usr/bin/env bash
# Checks the Debian packages of the release build as a distribution would:
# lintian with no error and no warning; every ELF binary stripped, PIE, with
# full RELRO (BIND_NOW), the stack protector and fortified calls; the package
# holding tarvel-cli free of Qt; a machine-readable copyright in every
# package; the desktop entry and the AppStream metainfo valid; every command
# and option of tarvel-cli --help named in the changelog. Given the packages
# of a second build of the same sources, each must be the same bytes
# (reproducible packages).
#
#   scripts/check-packages.sh [PACKAGE_DIR [SECOND_BUILD_PACKAGE_DIR]]
set -euo pipefail
dir=${1:-build/release/packages}
again=${2:-}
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

# Lintian: the packages ship no overrides, so every tag counts.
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

# What a release brought is read in its changelog (made from NEWS): a
# command or an option that --help names and the changelog never does was
# left out of NEWS. Commands are the first words of the help's command list,
# options every -x and --name it shows; each must appear in the changelog as
# a word of its own.
if [[ -d $tmp/tarvel-cli ]]; then
    help=$(LC_ALL=C LANG=C LANGUAGE= "$tmp/tarvel-cli/usr/bin/tarvel-cli" --help)
    changelog=$(zcat "$tmp/tarvel-cli/usr/share/doc/tarvel-cli/changelog.gz")
    commands=$(grep -E '^  [a-z]+ ' <<<"$help" | awk '{print $1}' | sort -u)
    options=$(grep -oE '(^|[^a-zA-Z0-9-])--?[a-z][a-z-]*' <<<"$help" | sed -E 's/^[^-]+//' | sort -u)
    [[ -n $commands && -n $options ]] || problem "no command or option read from tarvel-cli --help"
    for word in $commands $options; do
        grep -qwF -e "$word" <<<"$changelog" || problem "tarvel-cli --help names $word, which NEWS never mentions"
    done
    echo "check-packages: the changelog names every command and option of tarvel-cli --help"
fi

# Reproducible: the same bytes from a second build. Where they differ, the
# members and files that do are named.
if [[ -n $again ]]; then
    for name in tarvel-cli tarvel tarvel-simulators; do
        first=$dir/${name}_${version}_${arch}.deb
        second=$again/${name}_${version}_${arch}.deb
        [[ -f $first ]] || continue
        if [[ ! -f $second ]]; then
            problem "the second build made no $second"
        elif cmp -s "$first" "$second"; then
            echo "check-packages: $name: both builds give $(sha256sum <"$first" | cut -c1-64)"
        else
            dpkg-deb -R "$first" "$tmp/first-$name"
            dpkg-deb -R "$second" "$tmp/second-$name"
            diff -rq "$tmp/first-$name" "$tmp/second-$name" >&2 || true
            ar tv "$first" >&2
            ar tv "$second" >&2
            problem "$name: two builds of the same sources give different packages (above)"
        fi
    done
fi

if [[ $fail == 0 ]]; then
    echo "check-packages: passed: ${debs[*]}"
fi
exit $fail
