// SPDX-License-Identifier: MIT
// The page-drag attribute `data-orlune-drag-region` (top frame): a primary-button press on such
// an element (outside its controls) asks the shell to start moving the window, a double press
// asks it to toggle maximize. Both requests go through the access policy like any other.
(() => {
    'use strict';
    const bridge = window.__ORLUNE_BRIDGE__;
    if (!bridge) return;
    const controls = 'button, a, input, select, textarea, label, [contenteditable]';
    window.addEventListener('mousedown', (event) => {
        if (event.button !== 0) return;
        const start = event.target instanceof Element ? event.target : null;
        if (!start || !start.closest('[data-orlune-drag-region]') || start.closest(controls)) return;
        const name = event.detail === 2 ? 'window.toggle_maximize' :
            event.detail === 1 ? 'window.start_drag' : '';
        if (name) bridge.invoke(name).catch(() => {});
    });
})();
