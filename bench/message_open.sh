#!/bin/sh
# Runs the message memory benchmark under a virtual display, with a session
# bus and a keyring of its own for the application's account password.
# Usage: bench/message_open.sh [build folder built with -DKELO_BENCH=ON]
# (KELO_BENCH_LARGE_MB sets the size of the message with attachments).
set -eu
build=${1:-build/bench}
here=$(cd "$(dirname "$0")/.." && pwd)
xvfb-run -a -s "-screen 0 1600x1000x24" "$here/tests/platform/with_keyring.sh" --run "$build/bench/bench_message_open"
