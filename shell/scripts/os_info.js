// SPDX-License-Identifier: MIT
// Publishes the OS facts, read-only, as window.__ORLUNE_OS_INFO__ (top frame). The shell's
// prelude leaves the facts in `__orlune_os_facts` just before this script runs; it is removed
// again before any page script runs.
(() => {
    'use strict';
    const facts = window.__orlune_os_facts;
    delete window.__orlune_os_facts;
    if (!facts || window.__ORLUNE_OS_INFO__) return;
    Object.defineProperty(window, '__ORLUNE_OS_INFO__', {
        value: Object.freeze({
            eol: String(facts.eol),
            type: String(facts.type),
            platform: String(facts.platform),
            family: String(facts.family),
            version: String(facts.version),
            arch: String(facts.arch),
            exeExtension: String(facts.exe_extension),
        }),
        writable: false, configurable: false, enumerable: false,
    });
})();
