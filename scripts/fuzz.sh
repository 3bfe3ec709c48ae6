#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a fixed number of
# executions, from its seed corpus in fuzz/corpus/<name>/. New inputs go to a
# temporary folder, so the seeds in git stay as they are.
#   scripts/fuzz.sh BUILD_DIR RUNS
set -euo pipefail
build=${1:-build/fuzz}
runs=${2:-2000}
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
targets=("$build"/fuzz/fuzz_*)
if [[ ${#targets[@]} -eq 0 ]]; then
    echo "fuzz: no fuzz targets built"
    exit 0
fi
failed=0
for bin in "${targets[@]}"; do
    [[ -x "$bin" && -f "$bin" ]] || continue
    name=$(basename "$bin")
    seeds="$root/fuzz/corpus/${name#fuzz_}"
    mkdir -p "$seeds"
    work=$(mktemp -d)
    if "$bin" -runs="$runs" -max_len=70000 -timeout=10 -rss_limit_mb=2048 "$work" "$seeds" >"$work.log" 2>&1; then
        echo "fuzz: $name ok ($(grep -Eo 'Done [0-9]+ runs' "$work.log" || echo "$runs runs"))"
    else
        echo "fuzz: $name FAILED"
        tail -40 "$work.log"
        failed=1
    fi
    rm -rf "$work" "$work.log"
done
exit $failed
