// SPDX-License-Identifier: MIT
// A small deterministic random generator (mulberry32), so that generated corpora are the same on
// every run. `mulberry32(seed)` returns a function giving numbers in [0, 1).
'use strict';
module.exports = function mulberry32(seed) {
    let state = seed | 0;
    return () => {
        state = (state + 0x6d2b79f5) | 0;
        let t = Math.imul(state ^ (state >>> 15), 1 | state);
        t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
};
