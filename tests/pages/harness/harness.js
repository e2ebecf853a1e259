// SPDX-License-Identifier: MIT
// Test harness for the local pages in headless Chromium. The test server puts this classic
// script at the top of the page's <head>, so it runs before the page's modules: it installs a
// fake shell bridge (or none), records what the page does (changes of the watched elements,
// bridge calls, console errors, uncaught failures) and plays the scenario's actions on the
// page's own timeline. At the end it writes everything as JSON into
// <pre id="orlune-test-results">, which the test reads from the dumped DOM.
"use strict";

(() => {
  const params = new URLSearchParams(location.search);
  const scenario = params.get("scenario") || "";
  const t0 = performance.now();
  const now = () => Math.round(performance.now() - t0);
  const results = { scenario, events: [], console: [], errors: [], checks: {} };
  const record = (type, data) => results.events.push({ t: now(), type, ...data });

  window.addEventListener("error", (e) => results.errors.push(`error: ${e.message}`));
  window.addEventListener("unhandledrejection", (e) =>
    results.errors.push(`unhandled rejection: ${String(e.reason)}`));
  document.addEventListener("securitypolicyviolation", (e) =>
    results.errors.push(`csp: ${e.violatedDirective} ${e.blockedURI}`));
  const consoleError = console.error.bind(console);
  console.error = (...args) => {
    results.console.push({ t: now(), args: args.map(String) });
    consoleError(...args);
  };

  // --- Watching the page ------------------------------------------------------------------
  const watched = {
    autohint: (el) => el.textContent,
    retry: (el) => `${el.disabled ? "disabled" : "enabled"}|${el.textContent}`,
    status: (el) => el.textContent,
    welcome: (el) => (el.hidden ? "hidden" : "shown"),
  };
  const last = {};
  const firstSeen = {};
  const waiters = [];
  function scan() {
    // While the parser runs, an element can be seen before its text is in; the parsed state
    // is recorded when parsing has finished, before the page's module scripts run.
    if (document.readyState === "loading") return;
    for (const [id, read] of Object.entries(watched)) {
      const el = document.getElementById(id);
      if (!el) continue;
      const value = read(el);
      if (last[id] === value) continue;
      last[id] = value;
      record("change", { id, value });
      if (!(id in firstSeen)) firstSeen[id] = now();
    }
    for (const waiter of waiters.splice(0)) waiter();
  }
  document.addEventListener("readystatechange", scan);
  new MutationObserver(scan).observe(document, {
    subtree: true, childList: true, characterData: true, attributes: true,
  });

  // Runs `fn` once the countdown hint has shown `count` values.
  function whenHints(count, fn) {
    const check = () => {
      const shown = results.events.filter((e) => e.type === "change" && e.id === "autohint" && e.value);
      if (shown.length >= count) fn();
      else waiters.push(check);
    };
    waiters.push(check);
  }

  // Runs `fn` `ms` (at least 2000) after the offline page's load, on the page's own countdown
  // clock: timed from the third hint, which the page's interval timer writes two seconds after
  // the first. Chromium's virtual clock keeps moving with real time inside a task, and while the
  // page is still starting up (module evaluation, first layout and paint) a loaded machine makes
  // the first two hints show up to a few hundred milliseconds late in what the harness records;
  // from the third on, every tick is recorded when it happens.
  function afterLoad(ms, fn) {
    whenHints(3, () => (ms > 2000 ? setTimeout(fn, ms - 2000) : fn()));
  }

  // Runs `fn` `ms` after the window's load event (every style sheet and module script of the
  // page loaded and run). Fixed times from the start are not enough: on a loaded machine the
  // page's own start-up can take most of a second of the virtual clock.
  function afterPageLoad(ms, fn) {
    const later = () => setTimeout(fn, ms);
    if (document.readyState === "complete") later();
    else window.addEventListener("load", later, { once: true });
  }

  // Runs `fn` once the page is loaded and `ready()` holds (tested at every recorded change).
  function whenPage(ready, fn) {
    afterPageLoad(0, () => {
      const check = () => (ready() ? fn() : waiters.push(check));
      check();
    });
  }
  const welcomeShown = () => last.welcome === "shown";
  const invoked = () => results.events.some((e) => e.type === "invoke");

  function finish() {
    scan();
    const pre = document.createElement("pre");
    pre.id = "orlune-test-results";
    pre.textContent = JSON.stringify(results);
    document.body.appendChild(pre);
  }

  // --- The fake bridge --------------------------------------------------------------------
  // `answer(name, args)` gives the promise the page gets back for a command.
  function installBridge(answer) {
    const listeners = new Map();
    let nextId = 1;
    const onListen = [];
    window.__ORLUNE_BRIDGE__ = Object.freeze({
      invoke(name, args = {}) {
        record("invoke", { name, args });
        setTimeout(scan, 0); // waiters may be waiting for a call
        return answer(name, args);
      },
      listen(event, handler) {
        const id = nextId++;
        listeners.set(id, { event, handler });
        record("listen", { event });
        setTimeout(() => onListen.splice(0).forEach((fn) => fn()), 0);
        return Promise.resolve(id);
      },
      unlisten(event, id) {
        listeners.delete(id);
        return Promise.resolve();
      },
      emit(event, payload) {
        record("emit", { event, payload });
        return Promise.resolve();
      },
    });
    return {
      send(event, payload) {
        for (const [id, listener] of listeners)
          if (listener.event === event) listener.handler({ event, id, payload });
      },
      afterListen(fn) { onListen.push(fn); },
    };
  }
  const resolveAfter = (ms, value = null) => new Promise((ok) => setTimeout(() => ok(value), ms));
  const rejectAfter = (ms, error) => new Promise((_, fail) => setTimeout(() => fail(error), ms));
  const notFound = (name) => rejectAfter(20, `Command ${name} not found`);

  // --- Probes -----------------------------------------------------------------------------
  const $ = (id) => document.getElementById(id);
  const style = (el, property) => (el ? getComputedStyle(el).getPropertyValue(property) : null);

  function probeFrame() {
    const main = document.querySelector("main");
    const checks = results.checks;
    checks.title = document.title;
    checks.lang = document.documentElement.lang;
    checks.dataScreen = document.documentElement.dataset.screen;
    checks.mainCount = document.querySelectorAll("main").length;
    checks.mainClass = main?.className ?? null;
    checks.mainDrag = main?.hasAttribute("data-orlune-drag-region") ?? false;
    checks.mainDisplay = style(main, "display");
    checks.mainAnimation = style(main, "animation-name");
    checks.brandHtml = $("brand")?.innerHTML ?? null;
    checks.wordSize = style(document.querySelector("#brand .logo__word"), "font-size");
    checks.userSelect = ["body", "main", "h1", "p", ".logo__word", "button"].map((selector) => {
      const el = document.querySelector(selector);
      return el ? style(el, "user-select") : "none";
    });
    const selection = getSelection();
    selection.selectAllChildren(document.body);
    checks.selectedText = selection.toString().trim();
    selection.removeAllRanges();
    checks.tokens = {};
    for (const token of ["--bg0", "--bg1", "--gold", "--gold-2", "--text-0", "--text-2", "--red", "--ease"])
      checks.tokens[token] = style(document.documentElement, token).trim();
    checks.bodyBackground = style(document.body, "background-color");
    checks.spinnerAnimation = style(document.querySelector(".spinner"), "animation-name");
    checks.spinnerDuration = style(document.querySelector(".spinner"), "animation-duration");
    checks.cardAnimation = style(document.querySelector(".card"), "animation-name");
    checks.cardDuration = style(document.querySelector(".card"), "animation-duration");
    checks.texts = {};
    for (const id of ["tagline", "status", "title", "message", "retry", "autohint", "headline",
                      "subtitle", "login", "signup", "foot"])
      if ($(id)) checks.texts[id] = $(id).textContent;
    try {
      checks.returning = localStorage.getItem("orlune.returning");
    } catch (error) {
      checks.returning = `unreadable: ${error.name}`;
    }
  }

  async function probeKit() {
    const preload = document.querySelector('link[rel="modulepreload"]').href;
    const kit = await import(preload);
    const box = document.createElement("div");
    document.body.appendChild(box);
    const sizes = {};
    for (const size of [28, 40, 48, undefined]) {
      box.innerHTML = size === undefined ? kit.renderLogo() : kit.renderLogo(size);
      const logo = box.querySelector(".logo");
      sizes[String(size)] = {
        wordSize: style(box.querySelector(".logo__word"), "font-size"),
        svgWidth: box.querySelector("svg").getAttribute("width"),
        role: logo.getAttribute("role"),
        label: logo.getAttribute("aria-label"),
        word: box.querySelector(".logo__word").textContent,
        accent: box.querySelector(".logo__accent").textContent,
        display: style(logo, "display"),
        gap: style(logo, "column-gap"),
      };
    }
    box.remove();
    const svg = new DOMParser().parseFromString(kit.logoSvg(33), "image/svg+xml").documentElement;
    results.checks.kit = {
      appInfo: { ...kit.AppInfo },
      timing: { ...kit.Timing },
      sizes,
      svg: {
        width: svg.getAttribute("width"),
        height: svg.getAttribute("height"),
        viewBox: svg.getAttribute("viewBox"),
        fill: svg.getAttribute("fill"),
        ariaHidden: svg.getAttribute("aria-hidden"),
        parts: [...svg.children].map((child) => ({
          tag: child.tagName,
          d: child.getAttribute("d"),
          fill: child.getAttribute("fill"),
          stroke: child.getAttribute("stroke"),
          width: child.getAttribute("stroke-width"),
          cap: child.getAttribute("stroke-linecap"),
        })),
      },
      defaultSvgWidth: kit.logoSvg().match(/width="(\d+)"/)[1],
    };
  }

  // --- Scenarios --------------------------------------------------------------------------
  const scenarios = {
    // Splash: status events of every kind, after the page has started listening.
    splash_status() {
      const bridge = installBridge(notFound);
      bridge.afterListen(() => {
        const steps = [
          () => bridge.send("splash:status", "Checking for updates…"),
          () => bridge.send("splash:status", 42),
          () => bridge.send("splash:status", { text: "object" }),
          () => bridge.send("splash:status", null),
          () => bridge.send("splash:status", "<b>Almost</b> there & <i>ready</i>"),
          () => {
            results.checks.markupChildren = $("status").children.length;
            bridge.send("splash:status", "First");
            bridge.send("splash:status", "Second");
          },
          () => bridge.send("splash:other", "Not for the splash"),
        ];
        steps.forEach((step, i) => setTimeout(step, 100 * (i + 1)));
        setTimeout(() => { probeFrame(); finish(); }, 100 * (steps.length + 2));
      });
    },
    splash_no_bridge() {
      afterPageLoad(500, () => { probeFrame(); finish(); });
    },
    kit() {
      afterPageLoad(500, async () => {
        probeFrame();
        await probeKit();
        finish();
      });
    },
    // Offline: the automatic rhythm, with quick answers.
    offline_rhythm() {
      installBridge((name) => (name === "retry_connection" ? resolveAfter(200) : notFound(name)));
      afterLoad(2000, probeFrame);
      afterLoad(21900, finish);
    },
    // Offline: a double click while idle, long before the automatic retry.
    offline_double_click() {
      installBridge((name) => (name === "retry_connection" ? resolveAfter(300) : notFound(name)));
      afterLoad(2500, () => {
        const button = $("retry");
        button.click();
        button.click();
        button.dispatchEvent(new MouseEvent("click", { bubbles: true }));
      });
      afterLoad(5500, finish);
    },
    // Offline: a clicked retry that takes 8 s swallows the automatic retry due at 6 s.
    offline_slow_retry() {
      installBridge((name) => (name === "retry_connection" ? resolveAfter(8000) : notFound(name)));
      afterLoad(2000, () => $("retry").click());
      afterLoad(14000, finish);
    },
    // Offline: the command is refused.
    offline_rejected() {
      installBridge((name) => rejectAfter(100, `Command ${name} not allowed by ACL`));
      afterLoad(13500, finish);
    },
    offline_no_bridge() {
      afterLoad(13500, finish);
    },
    offline_reduced() {
      installBridge(() => resolveAfter(100));
      afterLoad(2000, probeFrame);
      afterLoad(2500, finish);
    },
    // Welcome: a first visit, then both buttons.
    welcome_first_visit() {
      installBridge(notFound);
      whenPage(welcomeShown, () => {
        probeFrame();
        $("login").click();
        setTimeout(() => $("signup").click(), 200);
        setTimeout(() => {
          results.checks.returningAfter = localStorage.getItem("orlune.returning");
          finish();
        }, 500);
      });
    },
    welcome_returning() {
      localStorage.setItem("orlune.returning", "1");
      installBridge(notFound);
      // The hand-over is the page's only act; clicks after it must do nothing.
      whenPage(invoked, () => {
        probeFrame();
        $("login").click();
        $("signup").click();
        setTimeout(finish, 500);
      });
    },
    // Storage that throws: even a stored flag cannot be read, so it is a first visit.
    welcome_no_storage() {
      localStorage.setItem("orlune.returning", "1");
      const refuse = () => { throw new DOMException("storage refused", "SecurityError"); };
      Storage.prototype.getItem = refuse;
      Storage.prototype.setItem = refuse;
      installBridge(notFound);
      whenPage(welcomeShown, () => {
        probeFrame();
        $("login").click();
        setTimeout(finish, 500);
      });
    },
    welcome_no_bridge() {
      whenPage(welcomeShown, () => {
        probeFrame();
        $("login").click();
        setTimeout(() => {
          results.checks.returningAfter = localStorage.getItem("orlune.returning");
          finish();
        }, 500);
      });
    },
    welcome_no_bridge_returning() {
      localStorage.setItem("orlune.returning", "1");
      whenPage(welcomeShown, () => { probeFrame(); finish(); });
    },
    // Screens as the shell shows them, for screenshots.
    screenshot() {
      installBridge((name) => (name === "retry_connection" ? resolveAfter(200) : notFound(name)));
    },
  };

  const run = scenarios[scenario];
  if (run) run();
  else results.errors.push(`unknown scenario ${scenario}`);
})();
