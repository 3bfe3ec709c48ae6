#!/bin/sh
# make bench: every benchmark, one table (see scripts/bench.py).
exec python3 "$(dirname "$0")/bench.py" "${1:-build/default}"
