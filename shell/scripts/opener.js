// SPDX-License-Identifier: MIT
// Link interception of the opener service, injected into the shell's local pages only. A click
// the page has not handled, with the primary button and without Meta or Alt, on a link that asks
// for a new window (target "_blank", or Ctrl or Shift held) to an http(s), mailto or tel address
// is cancelled and handed to the opener. In the remote web application such clicks reach the
// shell's native new-window handling instead, which opens them the same way.
(() => {
    'use strict';
    const bridge = window.__ORLUNE_BRIDGE__;
    if (!bridge) return;
    const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
    window.addEventListener('click', (event) => {
        if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
        const start = event.target instanceof Element ? event.target : null;
        const link = start && start.closest('a[href]');
        if (!link) return;
        if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
        let address;
        try { address = new URL(link.href, document.baseURI); } catch (_) { return; }
        if (!schemes.includes(address.protocol)) return;
        event.preventDefault();
        bridge.invoke('opener.open_url', { url: address.href })
            .catch((error) => console.error('[opener] open failed:', error));
    });
})();
