#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the window-state loader fuzzer with clang-16 (libFuzzer + ASan + UBSan) in its own build
# folder and runs it for a bounded time, seeded with the unit tests' file fixture and a few
# hand-made files. Any crash, sanitizer report or table that does not survive writing and
# reading again fails the run.
#
# usage: run_window_state_fuzz.sh <source-root> <work-dir> [seconds]
set -euo pipefail
source_root=$1
mkdir -p "$2"
work=$(cd "$2" && pwd)
seconds=${3:-60}

build=$work/build
corpus=$work/corpus
seeds=$work/seeds
mkdir -p "$build" "$corpus" "$seeds"

cmake -S "$source_root/tests/fuzz/window_state" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER=clang++-16 -DORLUNE_SOURCE_DIR="$source_root" >/dev/null
cmake --build "$build" -j2

cp "$source_root/tests/unit/services/fixtures/window_state.json" "$seeds/fixture"
printf '{}' > "$seeds/empty"
printf '{"main": {"width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6, "maximized": true, "visible": false, "decorated": true, "fullscreen": false, "extra": [1, {"a": null}]}}' > "$seeds/extra"
printf '{"main": {"width": 1, "width": 2}}' > "$seeds/duplicate"

cd "$work"
"$build/window_state_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -dict="$source_root/tests/fuzz/window_state/window_state.dict" -print_final_stats=1 "$corpus" "$seeds"
