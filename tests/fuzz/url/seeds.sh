#!/usr/bin/env sh
# SPDX-License-Identifier: MIT
# One seed per web-platform-tests case: a base selector byte, then the input.
# usage: seeds.sh <source-root> <seed-dir>
exec node -e '
const fs = require("fs");
const [data, dir] = process.argv.slice(1);
let i = 0;
for (const test of JSON.parse(fs.readFileSync(data, "utf8"))) {
    if (typeof test !== "object") continue;
    const selector = Buffer.from([test.base === null ? 15 : i % 6]);
    fs.writeFileSync(`${dir}/wpt-${i++}`, Buffer.concat([selector, Buffer.from(test.input, "utf8")]));
}' "$1/tests/data/wpt-url/urltestdata.json" "$2"
