#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the URL fuzzer with clang-16 (libFuzzer + ASan + UBSan) in its own build folder and
# runs it for a bounded time, seeded with the web-platform-tests inputs. Any crash, sanitizer
# report or href that changes when parsed again fails the run.
#
# usage: run_url_fuzz.sh <source-root> <work-dir> [seconds]
set -euo pipefail
source_root=$1
mkdir -p "$2"
work=$(cd "$2" && pwd)
seconds=${3:-60}

build=$work/build
corpus=$work/corpus
seeds=$work/seeds
mkdir -p "$build" "$corpus" "$seeds"

cmake -S "$source_root/tests/fuzz/url" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER=clang++-16 -DORLUNE_SOURCE_DIR="$source_root" >/dev/null
cmake --build "$build" -j2

# One seed file per web-platform-tests case: a base selector byte, then the input.
node -e '
const fs = require("fs");
const [data, dir] = process.argv.slice(1);
let i = 0;
for (const test of JSON.parse(fs.readFileSync(data, "utf8"))) {
    if (typeof test !== "object") continue;
    const selector = Buffer.from([test.base === null ? 15 : i % 6]);
    fs.writeFileSync(`${dir}/wpt-${i++}`, Buffer.concat([selector, Buffer.from(test.input, "utf8")]));
}' "$source_root/tests/data/wpt-url/urltestdata.json" "$seeds"

cd "$work"
"$build/url_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -dict="$source_root/tests/fuzz/url/url.dict" -print_final_stats=1 "$corpus" "$seeds"
