// SPDX-License-Identifier: MIT
// A file dropped on a window never replaces its page (every frame, own isolated world). When no
// page script takes a drag of files or addresses (a file arrives as a file: address in
// text/uri-list), the engine would load the dropped address into the window. These listeners
// sit on the window, so every element of the page (its drop zones) has seen the events before
// them; they only mark such drags as handled, which stops that load. The page's own listeners
// still run; plain text drags, and drops on editable fields (which insert the text), are left
// alone.
(() => {
    'use strict';
    const carriesAddresses = (event) => {
        const types = event.dataTransfer ? event.dataTransfer.types : null;
        return !!types && (Array.prototype.includes.call(types, 'Files') ||
                           Array.prototype.includes.call(types, 'text/uri-list'));
    };
    const editable = (target) =>
        target instanceof Element && !!target.closest('input, textarea, [contenteditable]:not([contenteditable="false"])');
    for (const type of ['dragover', 'drop']) {
        window.addEventListener(type, (event) => {
            if (carriesAddresses(event) && !editable(event.target)) event.preventDefault();
        });
    }
})();
