#!/usr/bin/env bash
# Screenshots of tarvel.exe under Wine and Xvfb, in English and Chinese,
# written to the Windows build folder.
set -euo pipefail
build=${1:-build/windows}
exe="$build/app/win32/tarvel.exe"
wine=${WINE64:-/usr/lib/wine/wine64}
export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$PWD/$build/wineprefix}
command -v xvfb-run >/dev/null && command -v import >/dev/null || { echo "screenshots: xvfb-run or import missing"; exit 0; }
[[ -f "$exe" ]] || { echo "screenshots: $exe not built"; exit 0; }
# Wine takes the system language from the Unix locale, which a fresh
# machine may not have generated: build the two into the build folder.
locales="$PWD/$build/locale"
for l in en_US zh_CN; do
    [[ -d $locales/$l.UTF-8 ]] || { mkdir -p "$locales" && localedef -i "$l" -f UTF-8 "$locales/$l.UTF-8"; } ||
        echo "screenshots: cannot build the locale $l.UTF-8"
done
export LOCPATH=$locales
for lang in en:en_US.UTF-8 zh:zh_CN.UTF-8; do
    name=${lang%%:*}
    locale=${lang#*:}
    out="$PWD/$build/screenshot-$name.png"
    LANG=$locale LC_ALL= xvfb-run -a -s "-screen 0 640x600x24" bash -c "
        '$wine' '$exe' & pid=\$!
        sleep 10
        import -window root -crop 500x520+0+0 '$out'
        kill \$pid; wineserver -k 2>/dev/null || true" >/dev/null 2>&1 || true
    [[ -s "$out" ]] && echo "screenshot: $out" || echo "screenshot: none taken for $name"
done
