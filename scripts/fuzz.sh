#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build from its seed corpus in
# fuzz/corpus/<name>/ and prints the coverage each reached (libFuzzer's
# "cov": the instrumented edges of the code under test that its inputs ran).
#
#   scripts/fuzz.sh BUILD_DIR RUNS
#       a fixed number of executions per target (make fuzz, in CI). New
#       inputs go to a temporary folder: the seeds in git stay as they are.
#   scripts/fuzz.sh BUILD_DIR --long [ROUND_SECONDS [MAX_ROUNDS]]
#       rounds of ROUND_SECONDS (default 60) per target, each from the
#       corpus the rounds before grew, until a round reaches no more than the
#       best round before it (the plateau) or MAX_ROUNDS (default 10) have run; then the inputs that
#       reach coverage the seeds do not are merged into fuzz/corpus/<name>/
#       (make fuzz-long), to be committed.
set -euo pipefail
build=${1:-build/fuzz}
mode=${2:-2000}
root=$(cd "$(dirname "$0")/.." && pwd)
# Every target runs on the same terms: inputs up to what the largest seed
# needs, a slow input is a finding, memory is bounded.
fuzz_args=(-max_len=70000 -timeout=10 -rss_limit_mb=2048)
shopt -s nullglob
targets=("$build"/fuzz/fuzz_*)
if [[ ${#targets[@]} -eq 0 ]]; then
    echo "fuzz: no fuzz targets built"
    exit 0
fi

# The coverage of libFuzzer's last status line in a log, or "?".
coverage() {
    grep -Eo 'cov: [0-9]+' "$1" | tail -1 | grep -Eo '[0-9]+' || echo "?"
}

failed=0
report_failure() {
    echo "fuzz: $1 FAILED"
    tail -40 "$2"
    failed=1
}

quick() {
    local bin=$1 name=$2 seeds=$3
    local work log
    work=$(mktemp -d)
    log="$work.log"
    if "$bin" -runs="$mode" "${fuzz_args[@]}" "$work" "$seeds" >"$log" 2>&1; then
        echo "fuzz: $name ok ($(grep -Eo 'Done [0-9]+ runs' "$log" || echo "$mode runs"), coverage $(coverage "$log"))"
    else
        report_failure "$name" "$log"
    fi
    rm -rf "$work" "$log"
}

long() {
    local bin=$1 name=$2 seeds=$3 round=$4 rounds=$5
    local work log before=? now best=-1 i
    work=$(mktemp -d)
    log="$work.log"
    for ((i = 1; i <= rounds; ++i)); do
        if ! "$bin" -max_total_time="$round" "${fuzz_args[@]}" "$work" "$seeds" >"$log" 2>&1; then
            report_failure "$name" "$log"
            rm -rf "$work" "$log"
            return
        fi
        [[ $before == "?" ]] && before=$(grep -Eo 'INITED cov: [0-9]+' "$log" | grep -Eo '[0-9]+$' || echo "?")
        now=$(coverage "$log")
        echo "fuzz: $name round $i: coverage $now"
        # The count wobbles by a few edges from run to run (inputs reduced,
        # timing): a round that does not pass the best so far is the plateau.
        [[ $now =~ ^[0-9]+$ ]] || break
        ((now > best)) || break
        best=$now
    done
    ((best > 0)) && now=$best
    # Only the inputs that reach what the seeds do not go into the corpus.
    local kept
    kept=$(ls "$seeds" | wc -l)
    # A greedy set cover: about the fewest inputs that keep all of it.
    "$bin" -set_cover_merge=1 "${fuzz_args[@]}" "$seeds" "$work" >"$log" 2>&1 || report_failure "$name" "$log"
    kept=$(($(ls "$seeds" | wc -l) - kept))
    echo "fuzz: $name coverage $before from the seeds, $now after $((i > rounds ? rounds : i)) rounds; $kept inputs added to fuzz/corpus/${name#fuzz_}"
    rm -rf "$work" "$log"
}

for bin in "${targets[@]}"; do
    [[ -x "$bin" && -f "$bin" ]] || continue
    name=$(basename "$bin")
    seeds="$root/fuzz/corpus/${name#fuzz_}"
    mkdir -p "$seeds"
    if [[ $mode == --long ]]; then
        long "$bin" "$name" "$seeds" "${3:-60}" "${4:-10}"
    else
        quick "$bin" "$name" "$seeds"
    fi
done
exit $failed
