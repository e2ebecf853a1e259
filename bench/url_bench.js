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
// Throughput by processor time (the whole process, so the garbage collector's helper threads
// count too), which other work on a shared machine disturbs far less than wall time; the best
// wall-clock round is shown beside it.
const cpuStart = process.cpuUsage();
let best = 0;
for (let i = 0; i < rounds; ++i) {
    const start = process.hrtime.bigint();
    pass();
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    best = Math.max(best, lines.length / seconds);
}
const cpu = process.cpuUsage(cpuStart);
const cpuSeconds = (cpu.user + cpu.system) / 1e6;
console.log(`node URL:   ${Math.round((lines.length * rounds) / cpuSeconds)} URLs per CPU second ` +
            `(best wall-clock round ${Math.round(best)} URLs/s; ${lines.length} URLs x ${rounds} rounds, sink ${sink})`);
