// SPDX-License-Identifier: MIT
// The shell's relay on Windows, top-level documents only. The engine has no script world apart
// from the page's, so this relay holds no secret: who sent a request is what the native side
// reads from the engine (the sending document and whether it is the top one), never anything
// this script says. It forwards window.__ORLUNE_BRIDGE__'s requests as web messages and turns
// the native answers and events back into the DOM events the bridge listens to.
(() => {
    'use strict';
    const webview = window.chrome && window.chrome.webview;
    if (!webview) return;
    const post = webview.postMessage.bind(webview);
    const doc = document;

    function dispatch(type, message) {
        doc.dispatchEvent(new CustomEvent(type, { detail: JSON.stringify(message) }));
    }

    doc.addEventListener('orlune:bridge-request', (event) => {
        const detail = event.detail;
        if (typeof detail !== 'string') return;
        let id;
        try { id = JSON.parse(detail).id; } catch (_) { return; }
        if (!Number.isSafeInteger(id)) return;
        post({ kind: 'invoke', body: detail });
    });

    // {"id": n, "ok": value} | {"id": n, "error": text} | {"event": name, "listener": id, "payload": value}
    webview.addEventListener('message', (event) => {
        const message = event.data;
        if (!message || typeof message !== 'object') return;
        if (typeof message.event === 'string') {
            dispatch('orlune:bridge-event', { event: message.event, id: message.listener, payload: message.payload });
        } else if ('ok' in message) {
            dispatch('orlune:bridge-response', { id: message.id, ok: true, value: message.ok });
        } else if ('error' in message) {
            dispatch('orlune:bridge-response', { id: message.id, ok: false, error: String(message.error) });
        }
    });
})();
