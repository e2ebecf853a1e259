// SPDX-License-Identifier: MIT
// The shell's relay, in the isolated script world "orlune", top frame only. Page scripts (and
// every frame inside the page) cannot see this world, its globals or its message handler. The
// shell's prelude puts the per-run key in `__orlune_run` just before this script runs.
(() => {
    'use strict';
    const run = globalThis.__orlune_run;
    delete globalThis.__orlune_run;
    const handlers = window.webkit && window.webkit.messageHandlers;
    const port = handlers && handlers.orlune;
    if (!run || !port) return;
    const key = run.key;
    const doc = document;

    function post(kind, body) {
        return port.postMessage({ key, kind, href: location.href, body: String(body) });
    }

    function respond(message) {
        doc.dispatchEvent(new CustomEvent('orlune:bridge-response', { detail: JSON.stringify(message) }));
    }

    // Requests from window.__ORLUNE_BRIDGE__ (or any script of this top document).
    doc.addEventListener('orlune:bridge-request', (event) => {
        const detail = event.detail;
        if (typeof detail !== 'string') return;
        let id;
        try { id = JSON.parse(detail).id; } catch (_) { return; }
        if (!Number.isSafeInteger(id)) return;
        post('invoke', detail).then(
            (value) => respond({ id, ok: true, value: value === undefined ? null : value }),
            (error) => respond({
                id, ok: false,
                error: String(error && error.message !== undefined ? error.message : error),
            }));
    });

    // Events from the native side, called by the shell in this world.
    globalThis.__orlune_deliver = (message) => {
        doc.dispatchEvent(new CustomEvent('orlune:bridge-event', { detail: String(message) }));
    };
    globalThis.__orlune_report = (text) => { post('page-error', text).catch(() => {}); };

    // Navigation hints. The native side cannot tell a top-frame navigation from a sub-frame one
    // when it has to decide, so these listeners (which only see clicks and submits in the top
    // document) tell it, before the navigation is asked for, that the next link or form
    // navigation to this address belongs to the top frame. They listen in the capture phase,
    // registered before any page script, so a page that stops the event's propagation cannot
    // hide it; whether the page then cancels the click is not known yet, so a hint may go
    // unused, and it expires after two seconds.
    function targetsThisFrame(target) {
        const name = (target || '').toLowerCase();
        return name === '' || name === '_self' || name === '_top' || name === '_parent';
    }
    function baseTarget() {
        const base = doc.querySelector('base[target]');
        return base ? base.getAttribute('target') : '';
    }
    window.addEventListener('click', (event) => {
        if (event.button !== 0) return;
        if (event.ctrlKey || event.shiftKey || event.metaKey || event.altKey) return;
        const start = event.target instanceof Element ? event.target : null;
        const link = start && start.closest('a[href], area[href]');
        if (!link) return;
        const target = link.hasAttribute('target') ? link.getAttribute('target') : baseTarget();
        if (!targetsThisFrame(target)) return;
        post('navigation-hint', link.href).catch(() => {});
    }, true);
    window.addEventListener('submit', (event) => {
        const form = event.target;
        if (!(form instanceof HTMLFormElement)) return;
        const submitter = event.submitter;
        const target = (submitter && submitter.getAttribute('formtarget')) ||
            (form.hasAttribute('target') ? form.getAttribute('target') : baseTarget());
        if (!targetsThisFrame(target)) return;
        const action = submitter && submitter.hasAttribute('formaction') ? submitter.formAction : form.action;
        post('navigation-hint', action).catch(() => {});
    }, true);
})();
