// SPDX-License-Identifier: MIT
// Writes a deterministic corpus of realistic absolute URLs, one per line, to standard output:
// addresses of a web application (paths, queries, fragments, some percent-encoding), asset
// and API addresses, deep links, local addresses, a few IDN hosts, IP literals and file URLs.
'use strict';
const count = Number(process.argv[2] || 20000);
const random = require('../tests/support/mulberry32.js')(0xC0FFEE);
const pick = (items) => items[Math.floor(random() * items.length)];
const int = (n) => Math.floor(random() * n);
const words = ['projects', 'files', 'settings', 'login', 'api', 'v2', 'users', 'search', 'docs',
    'assets', 'static', 'img', 'team', 'billing', 'notifications', 'reports', 'export', 'share'];
const hosts = ['app.orlune.io', 'staging.orlune.io', 'releases.orlune.io', 'cdn.orlune.io',
    'www.example.com', 'accounts.example.org', 'api.github.com', 'fonts.googleapis.com',
    'docs.example.net', 'EXAMPLE.com', 'sub.domain.example.co.uk'];
const path = () => Array.from({ length: 1 + int(4) }, () => pick(words) + (random() < 0.3 ? `/${int(100000)}` : '')).join('/');
const query = () => Array.from({ length: 1 + int(3) }, () => `${pick(words)}=${pick(['1', 'true', 'caf%C3%A9', 'a+b', int(1e6), 'x y', 'asc'])}`).join('&');
const lines = [];
for (let i = 0; i < count; ++i) {
    const r = random();
    if (r < 0.55) {
        lines.push(`https://${pick(hosts)}/${path()}${random() < 0.4 ? '?' + query() : ''}${random() < 0.15 ? '#' + pick(words) : ''}`);
    } else if (r < 0.65) {
        lines.push(`orlune://open/${path()}${random() < 0.5 ? '?tab=' + pick(words) : ''}`);
    } else if (r < 0.72) {
        lines.push(`http://localhost:${pick([3000, 8080, 5173])}/${path()}`);
    } else if (r < 0.78) {
        lines.push(`https://${pick(hosts)}:${pick([443, 8443])}/${path()}/./${pick(words)}/../${pick(words)}.json`);
    } else if (r < 0.82) {
        lines.push(`https://${pick(['bücher.example', 'münchen.de', 'δοκιμή.example', 'faß.de'])}/${path()}`);
    } else if (r < 0.86) {
        lines.push(`http://${pick(['127.0.0.1', '192.168.1.20', '[::1]', '[2001:db8::1]', '10.0.0.5'])}:${3000 + int(100)}/${path()}`);
    } else if (r < 0.90) {
        lines.push(`file:///home/user/${path()}.html`);
    } else if (r < 0.95) {
        lines.push(`https://${pick(hosts)}/${pick(words)}/${encodeURIComponent('naïve file ' + int(1000))}.pdf`);
    } else {
        lines.push(`mailto:user${int(100)}@example.com`);
    }
}
process.stdout.write(lines.join('\n') + '\n');
