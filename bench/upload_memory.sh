#!/bin/sh
# Runs the upload memory benchmark under /usr/bin/time -v and prints its
# peak resident size against the 20 MB file: the goal is at most 4 times.
# Usage: bench/upload_memory.sh [build folder built with -DKELO_BENCH=ON]
set -eu
build=${1:-build/bench}
out=$(/usr/bin/time -v "$build/bench/bench_upload_memory" 2>&1)
echo "$out" | grep -E "upload of|BM_Upload" || true
kib=$(echo "$out" | sed -n 's/.*Maximum resident set size (kbytes): //p')
awk -v kib="$kib" 'BEGIN { r = kib / (20 * 1024); printf "/usr/bin/time -v: maximum resident %d KiB = %.2fx the file (goal: at most 4x) %s\n", kib, r, (r <= 4 ? "OK" : "OVER") }'
