#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The one runner of the fuzz targets (tests/fuzz/project: clang-16, libFuzzer, ASan + UBSan).
#
#   run_fuzz.sh build <source-root> <build-dir>
#       configures and builds every target in a build folder of its own.
#   run_fuzz.sh ci <source-root> <build-dir> <target> <work-dir> <runs> [seed]
#       the CI run: a corpus started afresh from the repository's seeds (tests/fuzz/<target>/
#       seeds/, plus what <target>/seeds.sh writes), a fixed seed (1 by default) and a fixed
#       number of executions, so every run tries the same inputs.
#   run_fuzz.sh long <source-root> <build-dir> <target> <work-dir> <runs>
#       an exploratory run: a corpus of its own kept in <work-dir>/corpus between runs, seeded
#       once from the repository, a random seed; prints libFuzzer's final statistics.
#
# Any crash, sanitizer report, leak, time-out or broken property (each target aborts on one)
# fails the run; libFuzzer leaves the input as <work-dir>/crash-* (or leak-*, timeout-*).
set -euo pipefail
mode=$1
source_root=$(cd "$2" && pwd)
mkdir -p "$3"
build=$(cd "$3" && pwd)

if [ "$mode" = build ]; then
    cmake -S "$source_root/tests/fuzz/project" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
        -DORLUNE_SOURCE_DIR="$source_root" >/dev/null
    cmake --build "$build" -j2
    exit 0
fi

target=$4
mkdir -p "$5"
work=$(cd "$5" && pwd)
runs=$6
folder=$source_root/tests/fuzz/$target
binary=$build/${target}_fuzz
[ -x "$binary" ] || { echo "$binary is not built (run_fuzz.sh build first)" >&2; exit 1; }

# seeds <dir>: the repository's seeds for the target.
seeds() {
    mkdir -p "$1"
    [ -d "$folder/seeds" ] && cp "$folder"/seeds/* "$1"/
    [ -x "$folder/seeds.sh" ] && "$folder/seeds.sh" "$source_root" "$1"
    return 0
}

# <target>/max_len, when present, bounds the inputs (8192 bytes otherwise).
max_len=8192
[ -f "$folder/max_len" ] && max_len=$(cat "$folder/max_len")
# One input taking 10 s is a hang; a long run at the lowest priority on a busy machine can be
# starved that long without one, so it waits 5 minutes.
timeout=10
[ "$mode" = long ] && timeout=300
options=(-runs="$runs" -timeout="$timeout" -rss_limit_mb=2048 -max_len="$max_len" -print_final_stats=1)
[ -f "$folder/$target.dict" ] && options+=(-dict="$folder/$target.dict")
# Reports with function names and lines.
command -v llvm-symbolizer >/dev/null && export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer)}
cd "$work"
case $mode in
ci)
    rm -rf corpus-ci
    seeds corpus-ci
    exec "$binary" "${options[@]}" -seed="${7:-1}" corpus-ci
    ;;
long)
    if [ ! -d corpus ]; then
        seeds corpus
    fi
    exec "$binary" "${options[@]}" corpus
    ;;
*)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
