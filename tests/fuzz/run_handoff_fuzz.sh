#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the hand-over payload fuzzer with clang-16 (libFuzzer + ASan + UBSan) in its own build
# folder and runs it for a bounded time, seeded with typical payloads. Any crash, sanitizer
# report or broken invariant fails the run.
#
# usage: run_handoff_fuzz.sh <source-root> <work-dir> [seconds]
set -euo pipefail
source_root=$1
mkdir -p "$2"
work=$(cd "$2" && pwd)
seconds=${3:-60}

build=$work/build
corpus=$work/corpus
seeds=$work/seeds
mkdir -p "$build" "$corpus" "$seeds"

cmake -S "$source_root/tests/fuzz/handoff" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER=clang++-16 -DORLUNE_SOURCE_DIR="$source_root" >/dev/null
cmake --build "$build" -j2

# Seeds: what second launches send (a frame header first, then the payload).
printf '\x06\x06\x00\x00\x2d\x00\x00\x00/home/u|/usr/bin/orlune|orlune://clients/7\x00' > "$seeds/link"
printf 'C:\\Work|C:\\Program Files\\orlune\\orlune.exe|orlune://a/b?x=1|2\x00' > "$seeds/windows"
printf '|||\x00tail' > "$seeds/bars"
printf 'caf\xc3\xa9|\xff\xfe|\xe2\x82|\xf0\x9f\x98\x80\x00' > "$seeds/utf8"

cd "$work"
"$build/handoff_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 "$corpus" "$seeds"
