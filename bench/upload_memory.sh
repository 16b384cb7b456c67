#!/bin/sh
# Runs the upload memory benchmark of the running window under a virtual
# display: our process and the web view's, by /proc, against the 20 MB file.
# Usage: bench/upload_memory.sh [build folder built with -DKELO_BENCH=ON]
set -eu
build=${1:-build/bench}
xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bench/bench_upload_memory"
