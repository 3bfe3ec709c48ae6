#!/usr/bin/env bash
# tarvel --version and --help answer before the toolkit starts: without a
# display, where the toolkit would abort, they print and end with 0, and the
# window never opens. Usage: tarvel_options_test.sh TARVEL VERSION
set -uo pipefail
tarvel=$1
version=$2
# No display at all, and the platform that needs one.
run() { env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb timeout 20 "$tarvel" "$@"; }
failed=0
check() {
    local what=$1 status=$2 out=$3 want=$4
    if [[ $status -ne 0 ]]; then
        echo "tarvel $what ended with $status"
        failed=1
    elif [[ $out != $want ]]; then
        echo "tarvel $what printed: $out"
        failed=1
    fi
}
out=$(run --version 2>&1)
check --version $? "$out" "tarvel $version"
for option in --help -h; do
    out=$(run "$option" 2>&1)
    check "$option" $? "$out" "Usage: tarvel [[]--help | --version[]]*--version*tarvel-cli*"
done
exit $failed
