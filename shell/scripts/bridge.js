// SPDX-License-Identifier: MIT
// window.__ORLUNE_BRIDGE__: the page's door to the native side, in the page's own script world,
// top frame only. It holds no secret: it hands each request to the shell's relay (a separate
// script world that page scripts cannot reach) as a DOM event and gets the answer back the same
// way. Every promise it returns settles: the relay answers every request it forwards.
(() => {
    'use strict';
    if (window.__ORLUNE_BRIDGE__) return;
    const stringify = JSON.stringify;
    const parse = JSON.parse;
    const doc = document;
    const pending = new Map(); // request id -> {resolve, reject}
    const handlers = new Map(); // listener id -> {event, handler}
    let nextId = 1;

    function send(name, args) {
        return new Promise((resolve, reject) => {
            if (typeof name !== 'string' || name === '') {
                reject('invalid command name');
                return;
            }
            const id = nextId++;
            let body;
            try {
                body = stringify({ id, name, args: args === undefined ? {} : args });
            } catch (error) {
                reject('arguments are not JSON: ' + String(error && error.message || error));
                return;
            }
            pending.set(id, { resolve, reject });
            doc.dispatchEvent(new CustomEvent('orlune:bridge-request', { detail: body }));
        });
    }

    doc.addEventListener('orlune:bridge-response', (event) => {
        let message;
        try { message = parse(event.detail); } catch (_) { return; }
        const waiter = message && pending.get(message.id);
        if (!waiter) return;
        pending.delete(message.id);
        if (message.ok) waiter.resolve(message.value);
        else waiter.reject(String(message.error));
    });

    doc.addEventListener('orlune:bridge-event', (event) => {
        let message;
        try { message = parse(event.detail); } catch (_) { return; }
        const entry = message && handlers.get(message.id);
        if (!entry || entry.event !== message.event) return;
        try {
            entry.handler({ event: message.event, id: message.id, payload: message.payload });
        } catch (error) {
            console.error(error);
        }
    });

    const bridge = Object.freeze({
        invoke: (name, args = {}) => send(name, args),
        listen: (event, handler) => {
            if (typeof handler !== 'function') return Promise.reject('handler must be a function');
            return send('event.listen', { event }).then((id) => {
                handlers.set(id, { event, handler });
                return id;
            });
        },
        unlisten: (event, id) => {
            handlers.delete(id);
            return send('event.unlisten', { event, id }).then(() => undefined);
        },
        emit: (event, payload) => send('event.emit', { event, payload }).then(() => undefined),
    });
    Object.defineProperty(window, '__ORLUNE_BRIDGE__', {
        value: bridge, writable: false, configurable: false, enumerable: false,
    });
})();
