#!/usr/bin/env sh
# SPDX-License-Identifier: MIT
# The unit tests' file fixture as one more seed. usage: seeds.sh <source-root> <seed-dir>
cp "$1/tests/unit/services/fixtures/window_state.json" "$2/fixture"
