// SPDX-License-Identifier: MIT
// The page-error reporter (page_errors.js) in a script context of its own per document, with a
// stand-in for the relay's report function: what a document's errors send to the log.
// usage: node --test page_errors_test.mjs  (ORLUNE_SOURCE_DIR: the source tree)
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import test from 'node:test';
import vm from 'node:vm';

const root = process.env.ORLUNE_SOURCE_DIR || join(import.meta.dirname, '..', '..', '..');
const source = readFileSync(join(root, 'shell/scripts/page_errors.js'), 'utf8');

/// The engine's ErrorEvent, as far as the reporter reads it.
class ErrorEvent extends Event {
    constructor(message, filename = 'https://app.test/main.js', lineno = 3, colno = 7) {
        super('error');
        Object.assign(this, { message, filename, lineno, colno });
    }
}

/// One document: the reporter runs once in it; `reported` holds what it sent.
function document() {
    const reported = [];
    const window = new EventTarget();
    const context = { window, ErrorEvent, __orlune_report: (text) => reported.push(text) };
    vm.createContext(context);
    vm.runInContext(source, context);
    const rejection = (reason) => {
        const event = new Event('unhandledrejection');
        event.reason = reason;
        window.dispatchEvent(event);
    };
    return { reported, error: (...args) => window.dispatchEvent(new ErrorEvent(...args)), window, rejection };
}

test('an uncaught error and an unhandled rejection are reported as one line each', () => {
    const page = document();
    page.error('ReferenceError: x is not defined');
    page.rejection(new Error('boom'));
    page.rejection({ toString() { throw new Error('no'); } });
    // A resource that failed to load fires a plain "error" event: nothing to report.
    page.window.dispatchEvent(new Event('error'));
    assert.deepEqual(page.reported, [
        'ReferenceError: x is not defined (https://app.test/main.js:3:7)',
        'Unhandled promise rejection: Error: boom',
        'Unhandled promise rejection: (reason not printable)',
    ]);
});

test('a document reports at most 50 errors; the next document has a budget of its own', () => {
    const looping = document();
    for (let i = 0; i < 80; i += 1) {
        if (i % 2) looping.rejection(`r${i}`);
        else looping.error(`e${i}`);
    }
    assert.equal(looping.reported.length, 50);
    assert.equal(looping.reported[49], 'Unhandled promise rejection: r49');

    const next = document();
    next.error('after the reload');
    assert.deepEqual(next.reported, ['after the reload (https://app.test/main.js:3:7)']);
});

test('a long message is cut at 2000 characters', () => {
    const page = document();
    page.rejection('x'.repeat(5000));
    assert.equal(page.reported[0].length, 2001);
    assert.ok(page.reported[0].endsWith('x…'));
});

test('without the relay\'s report function the reporter does nothing', () => {
    const window = new EventTarget();
    const context = { window, ErrorEvent };
    vm.createContext(context);
    vm.runInContext(source, context);
    assert.doesNotThrow(() => window.dispatchEvent(new ErrorEvent('ignored')));
});
