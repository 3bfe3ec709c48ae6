#!/usr/bin/env bash
# The changelog made from NEWS: dpkg reads every entry, each entry's date
# (its weekday worked out by hand in CMake) is the one `date` gives, so is
# the newest entry's SOURCE_DATE_EPOCH, the items and their continuation
# lines are kept, and a NEWS whose newest entry is not the project's
# version is refused.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
problem() {
    echo "news-changelog: $*"
    fail=1
}

# Leap day, both sides of the turn of a year and of March (where the
# weekday formula counts January and February in the year before).
cat >"$tmp/NEWS" <<'NEWS'
Release notes
=============

Preamble text that is no entry.

Tarvel 2.0.0 (2028-02-29)
-------------------------

* First item,
  continued on a second line.
* Second item.

Tarvel 1.9.0 (2027-03-01)
-------------------------

* On the first of March.

Tarvel 1.8.0 (2027-01-01)
-------------------------

* On New Year's Day.

Tarvel 1.2.16 (2026-12-18)
--------------------------

* The first release.
NEWS

cmake -DNEWS="$tmp/NEWS" -DOUT="$tmp/changelog" -DVERSION=2.0.0 -P "$here/news_changelog.cmake" >"$tmp/out" 2>&1 ||
    { cat "$tmp/out"; exit 1; }
grep -q "release 2028-02-29 February 2028 $(date -u -d '2028-02-29 00:00:00' +%s)\$" "$tmp/out" ||
    problem "wrong release date, month or epoch: $(cat "$tmp/out")"

dpkg-parsechangelog -l "$tmp/changelog" --all >/dev/null 2>"$tmp/warnings" || problem "dpkg cannot read the changelog"
versions=$(dpkg-parsechangelog -l "$tmp/changelog" --format rfc822 --all | sed -n 's/^Version: //p' | tr '\n' ' ')
[[ "$versions" == "2.0.0 1.9.0 1.8.0 1.2.16 " ]] || problem "dpkg reads other entries: $versions"
[[ ! -s "$tmp/warnings" ]] || { cat "$tmp/warnings"; problem "dpkg warns about the changelog"; }
for entry in 2.0.0:2028-02-29 1.9.0:2027-03-01 1.8.0:2027-01-01 1.2.16:2026-12-18; do
    version=${entry%%:*}
    day=${entry#*:}
    want=$(LC_ALL=C date -u -R -d "$day 00:00:00")
    line=$(grep -A1000 "^tarvel ($version)" "$tmp/changelog" | grep -m1 '^ -- ')
    [[ "$line" == *"  $want" ]] || problem "$version: date line '$line', want '$want'"
done
grep -q '^  \* First item,$' "$tmp/changelog" && grep -q '^    continued on a second line\.$' "$tmp/changelog" ||
    problem "items or their continuation lines are not kept"
grep -q 'Preamble' "$tmp/changelog" && problem "the preamble went into the changelog"

# The project's version without its notes stops the build.
if cmake -DNEWS="$tmp/NEWS" -DOUT="$tmp/refused" -DVERSION=2.0.1 -P "$here/news_changelog.cmake" >"$tmp/out" 2>&1; then
    problem "a version without an entry in NEWS is accepted"
fi
# (CMake wraps its message: join the lines first.)
tr -s ' \n' ' ' <"$tmp/out" | grep -q 'add the release notes of 2.0.1' || problem "no reason given: $(cat "$tmp/out")"

# The project's own NEWS is read as well.
version=$(sed -n 's/^project(tarvel VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
cmake -DNEWS="$here/../../NEWS" -DOUT="$tmp/project" -DVERSION="$version" -P "$here/news_changelog.cmake" >/dev/null 2>&1 ||
    problem "the project's NEWS has no entry for $version"

[[ $fail == 0 ]] && echo "news-changelog: ok"
exit $fail
