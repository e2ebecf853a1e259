// SPDX-License-Identifier: MIT
// The drop guard (drop_guard.js), which both backends put into every frame, in a document of
// stand-ins: a window and elements whose events go the capture and bubble way between the two,
// the engine's events with the trust flag a real drop or paste has, and, for the Linux engine,
// the program's channel (a message handler that answers with files). What the page's own
// listeners get is what is checked.
// usage: node --test drop_guard_test.mjs  (ORLUNE_SOURCE_DIR: the source tree)
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import test from 'node:test';
import vm from 'node:vm';

const root = process.env.ORLUNE_SOURCE_DIR || join(import.meta.dirname, '..', '..', '..');
const source = readFileSync(join(root, 'shell/scripts/drop_guard.js'), 'utf8');

/// Listeners by type and phase; dispatch goes window (capture), target, window (bubble).
class Target {
    constructor() { this.listeners = []; }
    addEventListener(type, listener, capture = false) { this.listeners.push({ type, listener, capture: !!capture }); }
    run(event, capture) {
        for (const entry of this.listeners.filter((l) => l.type === event.type && l.capture === capture)) {
            if (event.stoppedImmediately) return;
            entry.listener(event);
        }
    }
}

class Event {
    constructor(type, init = {}) {
        Object.assign(this, { type, isTrusted: false, defaultPrevented: false, stoppedImmediately: false }, init);
    }
    preventDefault() { if (this.cancelable !== false) this.defaultPrevented = true; }
    stopImmediatePropagation() { this.stoppedImmediately = true; }
}

class DataTransfer {
    constructor(types = {}, files = []) {
        this.data = new Map(Object.entries(types));
        this.files = files;
        this.dropEffect = 'copy';
        this.items = { add: (file) => this.files.push(file) };
    }
    get types() { return [...this.data.keys(), ...(this.files.length ? ['Files'] : [])]; }
    getData(type) { return this.data.get(type) ?? ''; }
    setData(type, value) { this.data.set(type, value); }
}

/// One document with a drop zone and an editable area; `channel` stands for the program's
/// handler (absent: the Windows runtime, which has none).
function page(channel) {
    const window = new Target();
    const asked = [];
    const inserted = [];
    class Node extends Target {
        constructor(name) { super(); this.name = name; this.isConnected = true; }
        dispatchEvent(event) {
            event.target = this;
            window.run(event, true);
            if (!event.stoppedImmediately) this.run(event, false);
            if (!event.stoppedImmediately) window.run(event, false);
            return !event.defaultPrevented;
        }
    }
    class Element extends Node {
        closest(selector) { return selector.includes('contenteditable') && this.name === 'editable' ? this : null; }
    }
    const document = new Element('document');
    document.execCommand = (...args) => inserted.push(args);
    const context = {
        window, document, Node, Element, DataTransfer, File, atob,
        DragEvent: class extends Event {}, ClipboardEvent: class extends Event {},
    };
    if (channel) {
        window.webkit = { messageHandlers: { 'orlune-drop': { postMessage: (message) => {
            asked.push(JSON.parse(JSON.stringify(message)));
            return Promise.resolve(channel(message));
        } } } };
    }
    vm.createContext(context);
    vm.runInContext(source, context);
    const zone = new Element('zone');
    const editable = new Element('editable');
    const seen = [];
    for (const [element, type] of [[zone, 'drop'], [editable, 'paste']])
        element.addEventListener(type, (event) => seen.push(event));
    return { window, zone, editable, seen, asked, inserted };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));
const fileFromProgram = (name, type, bytes) =>
    ({ name, type, size: bytes.length, lastModified: 1700000000000, data: Buffer.from(bytes).toString('base64') });
// What the Linux engine gives a drop of files from another program.
const engineDrop = () => new Event('drop', { isTrusted: true, cancelable: true, clientX: 60, clientY: 70,
    dataTransfer: new DataTransfer({ 'text/uri-list': '', 'text/html': '<a href="file:///x">x</a>' }) });

test('a real drop without files gets the files of the drag from the program, at the same element', async () => {
    const doc = page(() => [fileFromProgram('report.csv', 'text/csv', 'a,b\n1,2\n'),
                            fileFromProgram('chart.png', 'image/png', [0x89, 0x50, 0x00, 0xff])]);
    const original = engineDrop();
    assert.equal(doc.zone.dispatchEvent(original), false, 'the engine does not load the file');
    assert.deepEqual(doc.seen, [], 'the page does not see the drop without its files');
    assert.deepEqual(doc.asked, [{ drop: true }]);
    await settle();
    assert.equal(doc.seen.length, 1);
    const again = doc.seen[0];
    assert.equal(again.target, doc.zone);
    assert.equal(again.isTrusted, false);
    assert.deepEqual([again.clientX, again.clientY], [60, 70]);
    const files = again.dataTransfer.files;
    assert.deepEqual(files.map((f) => [f.name, f.type, f.size, f.lastModified]),
                     [['report.csv', 'text/csv', 8, 1700000000000], ['chart.png', 'image/png', 4, 1700000000000]]);
    assert.equal(await files[0].text(), 'a,b\n1,2\n');
    assert.deepEqual([...new Uint8Array(await files[1].arrayBuffer())], [0x89, 0x50, 0x00, 0xff]);
    assert.ok(again.dataTransfer.types.includes('text/html'), 'the drop keeps its other data');
    assert.ok(again.defaultPrevented, 'the guard still marks it as handled');
});

test('drops the guard leaves to the page as they are', async () => {
    const cases = [
        ['a drop a page script made', () => new Event('drop', { cancelable: true,
            dataTransfer: new DataTransfer({ 'text/uri-list': 'file:///etc/passwd' }) }), true],
        ['a drop that has its files', () => new Event('drop', { isTrusted: true, cancelable: true,
            dataTransfer: new DataTransfer({ 'text/uri-list': '' }, [new File(['x'], 'x.txt')]) }), true],
        ['a drop of plain text', () => new Event('drop', { isTrusted: true, cancelable: true,
            dataTransfer: new DataTransfer({ 'text/plain': 'words' }) }), false],
    ];
    for (const [name, make, handled] of cases) {
        const doc = page(() => [fileFromProgram('secret', '', 'no')]);
        const event = make();
        doc.zone.dispatchEvent(event);
        await settle();
        assert.deepEqual(doc.asked, [], name);
        assert.deepEqual(doc.seen, [event], name);
        assert.equal(event.defaultPrevented, handled, name);
    }
});

test('without the program\'s channel (the Windows runtime) a drop only never loads the file', async () => {
    const doc = page(null);
    const event = engineDrop();
    assert.equal(doc.zone.dispatchEvent(event), false);
    await settle();
    assert.deepEqual(doc.seen, [event]);
});

test('a pasted picture with no types reaches the page as a file, inserted only if the page leaves it', async () => {
    for (const pageTakesIt of [false, true]) {
        const doc = page(() => [fileFromProgram('image.png', 'image/png', [1, 2, 3])]);
        if (pageTakesIt) doc.editable.addEventListener('paste', (event) => event.preventDefault());
        const original = new Event('paste', { isTrusted: true, cancelable: true, clipboardData: new DataTransfer() });
        doc.editable.dispatchEvent(original);
        assert.ok(original.defaultPrevented);
        assert.deepEqual(doc.asked, [{ paste: true }]);
        await settle();
        assert.equal(doc.seen.length, 1);
        assert.deepEqual(doc.seen[0].clipboardData.files.map((f) => [f.name, f.type, f.size]), [['image.png', 'image/png', 3]]);
        assert.deepEqual(doc.inserted, pageTakesIt ? [] : [['insertImage', false, 'data:image/png;base64,AQID']]);
    }
    // A paste of text, or one the program finds no picture for, is the page's as it came.
    const text = page(() => []);
    const words = new Event('paste', { isTrusted: true, cancelable: true,
                                       clipboardData: new DataTransfer({ 'text/plain': 'hi' }) });
    text.editable.dispatchEvent(words);
    assert.deepEqual([text.asked, text.seen, words.defaultPrevented], [[], [words], false]);
    const nothing = page(() => []);
    nothing.editable.dispatchEvent(new Event('paste', { isTrusted: true, cancelable: true, clipboardData: new DataTransfer() }));
    await settle();
    assert.deepEqual([nothing.seen, nothing.inserted], [[], []]);
});

test('a click on a file input tells the program its accept list, on the Linux engine', () => {
    const doc = page(() => null);
    const input = Object.assign(new doc.zone.constructor('input'), { tagName: 'INPUT', type: 'file', accept: '.csv,image/*' });
    input.dispatchEvent(new Event('click', { cancelable: true }));
    const plain = Object.assign(new doc.zone.constructor('input'), { tagName: 'INPUT', type: 'file', accept: '' });
    plain.dispatchEvent(new Event('click', { cancelable: true }));
    doc.zone.dispatchEvent(new Event('click', { cancelable: true }));
    assert.deepEqual(doc.asked, [{ chooser: '.csv,image/*' }]);
});
