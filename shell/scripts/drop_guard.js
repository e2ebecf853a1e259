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
    // An engine that gives a drop from another program no files (WebKitGTK here: the types
    // text/uri-list, whose file: addresses it hides from scripts, and text/html): the program
    // reads the files that drag offered, and the page gets the same drop again, at the same
    // element, with them as File objects. Only a real drop asks (a page's own script cannot make
    // one), and the program hands over only what a drag from outside the program brought. The
    // channel exists in this world only.
    // A file the program handed over: {name, type, lastModified, data (base64)}.
    const fileOf = (file) => {
        const text = atob(file.data);
        const bytes = new Uint8Array(text.length);
        for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
        return new File([bytes], file.name, {type: file.type, lastModified: file.lastModified});
    };
    const handlers = window.webkit && window.webkit.messageHandlers;
    const messenger = handlers && handlers['orlune-drop'];
    if (messenger) {
        window.addEventListener('drop', (event) => {
            const data = event.dataTransfer;
            if (!event.isTrusted || !data || Array.prototype.includes.call(data.types, 'Files') ||
                !Array.prototype.includes.call(data.types, 'text/uri-list')) return;
            event.preventDefault();
            event.stopImmediatePropagation();
            const carried = Array.from(data.types).map((type) => [type, data.getData(type)]);
            const init = {bubbles: true, cancelable: true, composed: true};
            for (const key of ['clientX', 'clientY', 'screenX', 'screenY', 'ctrlKey', 'shiftKey',
                               'altKey', 'metaKey', 'button', 'buttons']) init[key] = event[key];
            const dropEffect = data.dropEffect;
            const target = event.target;
            const again = (files) => {
                const transfer = new DataTransfer();
                for (const [type, value] of carried) {
                    try { transfer.setData(type, value); } catch (e) { /* a type it does not take */ }
                }
                for (const file of files) transfer.items.add(fileOf(file));
                try { transfer.dropEffect = dropEffect; } catch (e) { /* read-only here */ }
                init.dataTransfer = transfer;
                const place = target instanceof Node && target.isConnected ? target : document;
                place.dispatchEvent(new DragEvent('drop', init));
            };
            messenger.postMessage({drop: true}).then(again, () => again([]));
        }, true);
        // The same engine's file chooser filters by the media types of an input's accept list
        // only: the program adds its file name extensions (".csv") to the chooser this click
        // opens (a page's own click() opens it too).
        window.addEventListener('click', (event) => {
            const input = event.target;
            if (input && input.tagName === 'INPUT' && input.type === 'file' && input.accept)
                messenger.postMessage({chooser: String(input.accept)}).catch(() => {});
        }, true);
        // The same engine gives a paste of a picture (a screenshot, an image copied in another
        // program) no types and no files at all, and inserts the picture itself. The page gets
        // the paste again with the picture as a File; if it does not take it, the picture goes
        // in where the engine would have put it.
        window.addEventListener('paste', (event) => {
            const data = event.clipboardData;
            if (!event.isTrusted || !data || data.types.length || data.files.length) return;
            event.preventDefault();
            event.stopImmediatePropagation();
            const target = event.target;
            messenger.postMessage({paste: true}).then((files) => {
                if (!files.length) return;
                const transfer = new DataTransfer();
                for (const file of files) transfer.items.add(fileOf(file));
                const paste = new ClipboardEvent('paste', {bubbles: true, cancelable: true, composed: true,
                                                           clipboardData: transfer});
                const place = target instanceof Node && target.isConnected ? target : document;
                if (place.dispatchEvent(paste))
                    document.execCommand('insertImage', false, 'data:' + files[0].type + ';base64,' + files[0].data);
            }, () => {});
        }, true);
    }
    for (const type of ['dragover', 'drop']) {
        window.addEventListener(type, (event) => {
            if (carriesAddresses(event) && !editable(event.target)) event.preventDefault();
        });
    }
})();
