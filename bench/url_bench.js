// SPDX-License-Identifier: MIT
// node's WHATWG URL on a corpus file (one URL per line): URLs per second of the parse loop.
// usage: node url_bench.js <corpus> [rounds]
'use strict';
const fs = require('fs');
const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.length > 0);
const rounds = Number(process.argv[3] || 20);
let sink = 0;
const pass = () => {
    for (const line of lines) sink += new URL(line).href.length;
};
pass(); // warm-up: lets the JIT compile the loop
const start = process.hrtime.bigint();
for (let i = 0; i < rounds; ++i) pass();
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
console.log(`node URL: ${Math.round((lines.length * rounds) / seconds)} URLs/s (${lines.length} URLs x ${rounds}, ${seconds.toFixed(3)} s, sink ${sink})`);
