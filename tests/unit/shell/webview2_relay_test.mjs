// SPDX-License-Identifier: MIT
// The page side of the bridge on Windows: bridge.js and webview2_relay.js in one script context
// with a stand-in for the engine's `chrome.webview` (what the relay posts is recorded; answers
// and events come back as the native side sends them). Every promise settles, whatever form
// the answer has.
// usage: node --test webview2_relay_test.mjs  (ORLUNE_SOURCE_DIR: the source tree)
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import test from 'node:test';
import vm from 'node:vm';

const root = process.env.ORLUNE_SOURCE_DIR || join(import.meta.dirname, '..', '..', '..');
const bridgeSource = readFileSync(join(root, 'shell/scripts/bridge.js'), 'utf8');
const relaySource = readFileSync(join(root, 'shell/win32/webview2_relay.js'), 'utf8');

/// A top document with the engine's web-message channel; `posted` holds what the relay sent.
function page() {
    const posted = [];
    const listeners = [];
    const context = {
        document: new EventTarget(),
        CustomEvent,
        console,
        chrome: {
            webview: {
                postMessage(message) { posted.push(structuredClone(message)); },
                addEventListener(type, listener) { if (type === 'message') listeners.push(listener); },
            },
        },
    };
    context.window = context;
    vm.createContext(context);
    vm.runInContext(relaySource, context);
    vm.runInContext(bridgeSource, context);
    const deliver = (message) => { for (const listener of listeners) listener({ data: structuredClone(message) }); };
    return { bridge: context.__ORLUNE_BRIDGE__, posted, deliver };
}

test('a request goes out as one invoke message with the bridge body', () => {
    const { bridge, posted } = page();
    bridge.invoke('retry_connection');
    bridge.invoke('check_for_updates', ['odd', 1]);
    assert.deepEqual(posted, [
        { kind: 'invoke', body: '{"id":1,"name":"retry_connection","args":{}}' },
        { kind: 'invoke', body: '{"id":2,"name":"check_for_updates","args":["odd",1]}' },
    ]);
});

test('answers settle their own promise: values, null, false and errors', async () => {
    const { bridge, deliver } = page();
    const first = bridge.invoke('a');
    const second = bridge.invoke('b');
    const third = bridge.invoke('c');
    const fourth = assert.rejects(bridge.invoke('window.close'),
                                  (error) => error === 'Command window.close not allowed by ACL');
    deliver({ id: 3, ok: false });
    deliver({ id: 1, ok: null });
    deliver({ id: 4, error: 'Command window.close not allowed by ACL' });
    deliver({ id: 2, ok: { version: '1.0.1' } });
    assert.equal(await first, null);
    assert.equal(JSON.stringify(await second), '{"version":"1.0.1"}'); // an object of the page's realm
    assert.equal(await third, false);
    await fourth;
});

test('a listener gets its events and no other', async () => {
    const { bridge, posted, deliver } = page();
    const seen = [];
    const listening = bridge.listen('splash:status', (event) => seen.push(event.payload));
    assert.deepEqual(JSON.parse(posted[0].body), { id: 1, name: 'event.listen', args: { event: 'splash:status' } });
    deliver({ id: 1, ok: 7 });
    assert.equal(await listening, 7);
    deliver({ event: 'splash:status', listener: 7, payload: 'Connecting…' });
    deliver({ event: 'other', listener: 7, payload: 'not for it' });
    deliver({ event: 'splash:status', listener: 8, payload: 'not its id' });
    assert.deepEqual(seen, ['Connecting…']);
});

test('messages of other shapes are ignored', async () => {
    const { bridge, deliver } = page();
    const pending = bridge.invoke('a');
    for (const message of [null, 'text', 42, { id: 1 }, { event: 3, listener: 1 }]) deliver(message);
    deliver({ id: 1, ok: 'late but right' });
    assert.equal(await pending, 'late but right');
});

test('without the engine channel the relay does nothing', () => {
    const context = { document: new EventTarget(), CustomEvent, console };
    context.window = context;
    vm.createContext(context);
    assert.doesNotThrow(() => vm.runInContext(relaySource, context));
});
