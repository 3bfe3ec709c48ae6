# Sourced by the scripts that run the simulators: a work folder ($work),
# the simulators started on free loopback ports, and at exit every one of
# them stopped and the folder removed. Set `sim_name` first to name the
# folder and the messages.
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-${sim_name:-sim}.XXXXXX")
pids=()
sim_cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap sim_cleanup EXIT

# start NAME PROGRAM ARGS...: starts a simulator with --port 0 and sets
# `port` from its ready line ("listening 127.0.0.1:PORT"). Not to be run in
# a subshell: its pid must reach the cleanup.
start() {
    local name=$1; shift
    "$@" --port 0 >"$work/$name.out" 2>"$work/$name.err" &
    pids+=($!)
    for _ in $(seq 100); do
        if grep -q '^listening ' "$work/$name.out" 2>/dev/null; then
            port=$(sed -n 's/^listening .*:\([0-9]*\)$/\1/p' "$work/$name.out" | head -n1)
            return 0
        fi
        sleep 0.1
    done
    echo "${sim_name:-sim}: $name did not start:" >&2
    cat "$work/$name.err" >&2
    return 1
}
