// SPDX-License-Identifier: MIT
// Differential check of our URL parser against the URL Standard's reference implementation
// (the `whatwg-url` package, pinned in tests/differential/package-lock.json and installed into
// the build folder): both parse the same corpus (the web-platform-tests inputs, the program's
// deep links and web-app addresses, and deterministic mutations of all of them) and must give
// the same href or both fail. Known disagreements are listed, with their reason, in
// tests/data/wpt-url/reference_differences.json.
//
// usage: node url_differential.js <url_tool> <urltestdata.json> <reference_differences.json>
//        <node_modules folder holding whatwg-url>
//        [--write-differences]   (rewrites the list's entries, keeping reasons already given)
//        [--rounds N]            (rounds of mutations; 16 by default, which the list is for)
'use strict';
const fs = require('fs');
const { spawnSync } = require('child_process');

const path = require('path');
// The pinned reference needs node 20 or later; an older node is a missing tool, not a failure.
if (Number(process.versions.node.split('.')[0]) < 20) {
    console.log(`node ${process.version} is older than the reference parser needs (20): skipped`);
    process.exit(77);
}
const [toolPath, wptPath, differencesPath, modulesPath] = process.argv.slice(2, 6);
const reference = require(path.resolve(modulesPath, 'whatwg-url'));
const writeDifferences = process.argv.includes('--write-differences');
const roundsAt = process.argv.indexOf('--rounds');
const rounds = roundsAt > 0 ? Number(process.argv[roundsAt + 1]) : 16;

// The tool reads "input<TAB>base" lines, so tabs and newlines cannot be part of an input.
// The parser drops them anyway, so removing them changes nothing.
const clean = (text) => text.replace(/[\t\n\r]/g, '');

const seeds = [];
for (const test of JSON.parse(fs.readFileSync(wptPath, 'utf8'))) {
    if (typeof test === 'object') seeds.push([clean(test.input), test.base === null ? null : clean(test.base)]);
}
const programAddresses = [
    'orlune://open/projects/42?tab=x#y', 'orlune://open/', 'orlune://open/projects/42/files/a%20b',
    'orlune://open/search?q=caf%C3%A9&sort=asc', 'orlune:open/projects', 'orlune://OPEN/Projects/7#top',
    'orlune://open/a/../b/./c', 'orlune://user@open:8080/x', 'orlune:///open/x', 'ORLUNE://open?x',
    'https://app.orlune.io/login', 'https://app.orlune.io/', 'https://app.orlune.io',
    'https://app.orlune.io//login', 'https://staging.orlune.io/projects/42?tab=files#readme',
    'https://releases.orlune.io/desktop/latest.json', 'http://localhost:3000/', 'http://127.0.0.1:3000/x',
    'https://app.orlune.io:443/login', 'https://app.orlune.io:8443/login?next=%2Fhome',
    'https://user:pw@app.orlune.io/', 'https://[::1]:3000/', 'file:///C:/Program%20Files/orlune/offline.html',
];
for (const address of programAddresses) {
    seeds.push([address, null]);
    seeds.push(['/projects/42?tab=x', address]);
    seeds.push(['../x#y', address]);
}

// Deterministic, so every run checks the same corpus.
const random = require('../support/mulberry32.js')(0x5eed1234);
const pick = (items) => items[Math.floor(random() * items.length)];
const alphabet = [...'/\\?#@:[].%-_~+!$&\'()*,;=<>^`{|}" 0123456789abcxyzXN', 'xn--', '%2e', '%2E%2e', '..',
    '%41', '%zz', '0x', '::', '1.2.3.4', '\u00e9', '\u00df', '\u2603', '\u3002', '\u00ad', '\uff21', '\u0000',
    '\u0001', '\u007f', '\ud83d\ude00', '\u200c', '\u05d0', 'file:', 'http:', 'orlune:', '//'];
const mutate = (text) => {
    const points = Array.from(text);
    const edits = 1 + Math.floor(random() * 3);
    for (let i = 0; i < edits; ++i) {
        const at = Math.floor(random() * (points.length + 1));
        switch (Math.floor(random() * 4)) {
        case 0: points.splice(at, 0, pick(alphabet)); break;
        case 1: points.splice(at, 1); break;
        case 2: points.splice(at, 1, pick(alphabet)); break;
        default: {
            const length = Math.floor(random() * 6);
            points.splice(at, 0, ...points.slice(at, at + length));
        }
        }
    }
    return clean(points.join(''));
};
const corpus = [...seeds];
for (let round = 0; round < rounds; ++round) {
    for (const [input, base] of seeds) corpus.push([mutate(input), base !== null && random() < 0.3 ? mutate(base) : base]);
}

const viaReference = ([input, base]) => {
    try {
        return (base === null ? new reference.URL(input) : new reference.URL(input, base)).href;
    } catch {
        return 'failure';
    }
};
const run = spawnSync(toolPath, {
    input: corpus.map(([input, base]) => (base === null ? input : `${input}\t${base}`)).join('\n') + '\n',
    maxBuffer: 1 << 30,
});
if (run.status !== 0) {
    console.error(`url_tool failed: status ${run.status} ${run.signal || ''}\n${run.stderr}`);
    process.exit(1);
}
const ours = run.stdout.toString('utf8').split('\n');

const key = (input, base) => JSON.stringify([input, base]);
const listed = new Map();
if (fs.existsSync(differencesPath)) {
    for (const entry of JSON.parse(fs.readFileSync(differencesPath, 'utf8'))) listed.set(key(entry.input, entry.base), entry);
}
const found = new Map();
corpus.forEach(([input, base], i) => {
    const theirs = viaReference([input, base]);
    const mine = ours[i].startsWith('failure: ') ? 'failure' : ours[i];
    if (theirs !== mine) found.set(key(input, base), { input, base, reference: theirs, ours: ours[i] });
});

const unlisted = [...found.entries()].filter(([k]) => !listed.has(k));
const stale = [...listed.keys()].filter((k) => !found.has(k));
console.log(`${corpus.length} inputs, ${found.size} disagreements (${found.size - unlisted.length} listed), ` +
            `${stale.length} listed entries that now agree`);
for (const k of stale) console.log(`now agrees: ${k}`);
if (writeDifferences) {
    const entries = [...found.entries()].map(([k, entry]) => ({ ...entry, reason: listed.get(k)?.reason || 'TODO' }));
    fs.writeFileSync(differencesPath, JSON.stringify(entries, null, 2) + '\n');
    process.exit(0);
}
for (const [, entry] of unlisted) {
    console.log(`unlisted disagreement: ${JSON.stringify(entry.input)} base ${JSON.stringify(entry.base)}\n` +
                `  reference: ${entry.reference}\n  ours: ${entry.ours}`);
}
const unexplained = [...listed.values()].filter((entry) => !entry.reason || entry.reason === 'TODO');
for (const entry of unexplained) console.log(`listed without a reason: ${JSON.stringify(entry.input)}`);
process.exit(unlisted.length === 0 && unexplained.length === 0 ? 0 : 1);
