#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# URLs per second of our parser and of node's URL on the same generated corpus, each in its
# own process, timing only the parse loop.
# usage: bench/url_bench.sh [build-dir] [corpus-size] [rounds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/test}
size=${2:-20000}
rounds=${3:-20}
corpus=$(mktemp)
trap 'rm -f "$corpus"' EXIT
node "$here/url_corpus.js" "$size" >"$corpus"
# Alternate the two, three times each, so that both see the same machine load.
for _ in 1 2 3; do
    "$build/bench/url_bench" "$corpus" "$rounds"
    node "$here/url_bench.js" "$corpus" "$rounds"
done
