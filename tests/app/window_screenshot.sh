#!/usr/bin/env bash
# Screenshots of the real window under Xvfb, in English and in Chinese, on
# a 1024x768 screen and on a 1280x800 one at scale 2 (LANG en-2x, zh-2x),
# connected to the firmware service and a simulated controller, written to
# BUILD/screenshots/tarvel-LANG-STATE.png: the start note, the window with
# the controller and its catalogue, the question, the progress of the
# change, the success message, the about box, the settings dialog with its
# refusal and a tooltip, the menu, a lamp's focus, a question from a file,
# a refused login and the network lamp's tooltip, the question before
# closing during a write and the failure that ends it (tarvel_window_shots
# drives the window through them). Skipped (77) when Xvfb is missing.
set -euo pipefail
build=$1
command -v xvfb-run >/dev/null || { echo "skipped: xvfb-run is not installed"; exit 77; }
shots=$build/app/qt/tarvel_window_shots
# In a sanitizer build: what the system's libraries keep at exit is theirs.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/window_screenshot.lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
out=$build/screenshots
rm -rf "$out"
mkdir -p "$out"
sim_name=shot
source "$(dirname "$0")/../../scripts/sim-lib.sh"

start server "$build/sim/server/tarvel-server" --catalogue "$build/sim/server/demo-catalogue" \
    --accounts "$build/sim/server/demo-accounts" --quiet
server_port=$port

states="start-note window question progress success about settings settings-error adapter-tooltip menu focus
        install-question login-refused network-tooltip close-question failure"
for run in en_US.UTF-8:en:1024x768:1 zh_CN.UTF-8:zh:1024x768:1 en_US.UTF-8:en-2x:1280x800:2 \
           zh_CN.UTF-8:zh-2x:1280x800:2; do
    IFS=: read -r locale name screen scale <<<"$run"
    # A stored value the settings check refuses (this run's port comes
    # from the environment): the start note names its key.
    mkdir -p "$work/config-$name/tarvel"
    printf '[General]\ncloudPort=0\n' >"$work/config-$name/tarvel/tarvel.ini"
    # An engine controller at 1.2.0 that the change takes to the newest
    # build; its loader asks for a pause after each block, so that the
    # progress can be seen halfway. A controller of its own per language:
    # the first change leaves its own at the new version.
    start "devsim-$name" "$build/sim/devsim/tarvel-devsim" --type 2 --hw 1 --app-version 1.2.0 \
        --loader-block-delay 15
    # The settings of a user of its own; the service and the controller
    # for this run only, as the demo gives them.
    env LANG="$locale" LC_ALL= LC_MESSAGES= LANGUAGE= HOME="$work/home-$name" XDG_CONFIG_HOME="$work/config-$name" \
        TARVEL_CLOUD_HOST=127.0.0.1 TARVEL_CLOUD_PORT="$server_port" TARVEL_CLOUD_ACCOUNT=guest \
        TARVEL_CLOUD_PASSWORD=570918 TARVEL_LINK_PORT="$port" QT_SCALE_FACTOR="$scale" \
        timeout 120 xvfb-run -a -s "-screen 0 ${screen}x24" "$shots" "$out" "$name"
    for state in $states; do
        [[ -s $out/tarvel-$name-$state.png ]] || { echo "no screenshot of the $state in $locale" >&2; exit 1; }
    done
done
