// SPDX-License-Identifier: MIT
// Sends the top document's uncaught errors and unhandled promise rejections to the program's
// log. Runs in the relay's isolated world, after relay.js; the page cannot silence or forge it.
(() => {
    'use strict';
    const report = globalThis.__orlune_report;
    if (typeof report !== 'function') return;
    let budget = 50; // per document: a page throwing in a loop must not flood the log
    function send(text) {
        if (budget <= 0) return;
        budget -= 1;
        report(text.length > 2000 ? text.slice(0, 2000) + '…' : text);
    }
    window.addEventListener('error', (event) => {
        if (!(event instanceof ErrorEvent)) return; // resource load errors carry no message
        send(`${event.message} (${event.filename}:${event.lineno}:${event.colno})`);
    });
    window.addEventListener('unhandledrejection', (event) => {
        let reason;
        try { reason = String(event.reason); } catch (_) { reason = '(reason not printable)'; }
        send('Unhandled promise rejection: ' + reason);
    });
})();
