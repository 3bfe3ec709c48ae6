#!/usr/bin/env bash
# Screenshots of the real window under Xvfb, in English and in Chinese,
# connected to the firmware service and a simulated controller, written to
# BUILD/screenshots/. Skipped (77) when Xvfb or ImageMagick is missing.
set -euo pipefail
build=$1
for tool in xvfb-run import; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
out=$build/screenshots
mkdir -p "$out"
sim_name=shot
source "$(dirname "$0")/../../scripts/sim-lib.sh"

start server "$build/sim/server/tarvel-server" --catalogue "$build/sim/server/demo-catalogue" \
    --accounts "$build/sim/server/demo-accounts" --quiet
server_port=$port
start devsim "$build/sim/devsim/tarvel-devsim" --type 2 --hw 1 --app-version 1.2.0
devsim_port=$port

for lang in en_US.UTF-8:en zh_CN.UTF-8:zh; do
    locale=${lang%%:*}
    name=${lang##*:}
    shot=$out/tarvel-$name.png
    rm -f "$shot"
    # The window needs a moment to find the device, log in and list the
    # catalogue; then the whole screen is taken.
    env LANG="$locale" LC_ALL= LC_MESSAGES= XDG_CONFIG_HOME="$work/config" \
        TARVEL_CLOUD_HOST=127.0.0.1 TARVEL_CLOUD_PORT="$server_port" TARVEL_CLOUD_ACCOUNT=guest \
        TARVEL_CLOUD_PASSWORD=570918 TARVEL_LINK_PORT="$devsim_port" \
        timeout 60 xvfb-run -a -s "-screen 0 800x600x24" bash -c '
            "$1" & app=$!
            sleep 5
            import -window root "$2"
            kill $app; wait $app || true' _ "$build/app/qt/tarvel" "$shot"
    [[ -s $shot ]] || { echo "no screenshot for $locale" >&2; exit 1; }
    echo "wrote $shot"
done
