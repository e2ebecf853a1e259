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
    // unused, and it expires after two seconds. A target that names the window itself (a page
    // may set `window.name`) means this frame as much as `_self` does.
    function targetsThisFrame(target) {
        const name = target || '';
        const keyword = name.toLowerCase();
        return keyword === '' || keyword === '_self' || keyword === '_top' || keyword === '_parent' ||
            name === window.name;
    }
    function baseTarget() {
        const base = doc.querySelector('base[target]');
        return base ? base.getAttribute('target') : '';
    }
    // The link a click activates: the first <a>/<area> with an href, SVG <a> with an href or
    // MathML element with an href (the engine follows those too) on the click's path. Seen from
    // `window`, `event.target` is the outermost shadow host, so the composed path is walked
    // instead; it reaches into open shadow roots. A closed shadow root hides its nodes from any
    // listener outside it, so a link inside one gets no hint and is decided only when its
    // response arrives.
    const XLINK = 'http://www.w3.org/1999/xlink';
    const MATHML = 'http://www.w3.org/1998/Math/MathML';
    function isLink(node) {
        const html = node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement;
        if (html || node instanceof Element && node.namespaceURI === MATHML) return node.hasAttribute('href');
        return node instanceof SVGAElement && (node.hasAttribute('href') || node.hasAttributeNS(XLINK, 'href'));
    }
    function clickedLink(event) {
        return event.composedPath().find(isLink) || null;
    }
    // The address the engine navigates to. An SVG link's `href` is an animated string rather than
    // an address and a MathML element has no `href` property, so their value is resolved against
    // the document's base URL the same way.
    function linkAddress(link) {
        if (link instanceof HTMLElement) return link.href;
        const value = link instanceof SVGAElement ? link.href.baseVal || link.getAttributeNS(XLINK, 'href')
                                                  : link.getAttribute('href');
        try { return new URL(value || '', doc.baseURI).href; } catch (_) { return null; }
    }
    // An HTML link without a target of its own follows <base target>, a MathML link has no
    // target. Whether an SVG link follows <base target> is not something to rely on: an unused
    // hint at worst lets a frame's link to the same address, clicked within its two seconds, be
    // asked about too, while a missing one lets the request out; so an SVG link counts as this
    // frame's unless its own target names another.
    function linkTarget(link) {
        if (link.namespaceURI === MATHML) return '';
        if (link.hasAttribute('target')) return link.getAttribute('target');
        return link instanceof SVGAElement ? '' : baseTarget();
    }
    window.addEventListener('click', (event) => {
        if (event.button !== 0) return;
        if (event.ctrlKey || event.shiftKey || event.metaKey || event.altKey) return;
        const link = clickedLink(event);
        if (!link || !targetsThisFrame(linkTarget(link))) return;
        const address = linkAddress(link);
        if (address) post('navigation-hint', address).catch(() => {});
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
