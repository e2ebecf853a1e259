// SPDX-License-Identifier: MIT
// A small program on the shell for the end-to-end tests: one window "main", a navigation
// handler that keeps it on one loopback host, a table of local test pages, and a few commands.
// It prints "E2E …" lines on standard output for the tests to read.
//
//   shell_test_app --url <address or local page> --web-host <host> [--close-after <n>]
//                  [--identifier <id>] [--no-console]
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <brotli/encode.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/url.h"
#include "config/shell_config.h"
#include "pages/bundle.h"
#include "services/log/log_service.h"
#include "shell/app.h"
#include "shell/services.h"
#include "shell/operations.h"

using namespace orlune;
using nlohmann::json;

namespace {

// Held by say() for a whole line. Lines come from the main thread, the window-operations thread
// and a detached thread, and would mix without it. It orders calls of say() alone; other output to
// the same stream doesn't take it.
std::mutex g_print_lock;

// Arguments are evaluated by the caller before the lock is taken, so a window query passed as an
// argument doesn't run under the lock.
template <class... Args>
void say(fmt::format_string<Args...> format, Args&&... args) {
    std::lock_guard lock(g_print_lock);
    std::string line = fmt::format(format, std::forward<Args>(args)...);
    std::fprintf(stdout, "E2E %s\n", line.c_str());
    // Standard output to a pipe is block-buffered. Without the flush a test waiting for a line
    // would see it late, or lose it if the process ends abruptly.
    std::fflush(stdout);
}

// Filled once by parse_options() and then constant. The handlers set up in main() hold references
// to that one object, so it must outlive the run of the application.
struct Options {
    std::string url = "index.html";
    std::string web_host = "127.0.0.3";
    std::string identifier = "io.orlune.shelltest.desktop";
    int close_after = 0; // close "main" after this many finished loads; 0: never
    bool console = true;
    // Negative means "do not end". Zero can't serve as the off value here, because it is a valid
    // exit code to ask for.
    int end_at_start = -1;      // the probe service ends the process at start with this code
    bool fail_setup = false;    // the setup step fails
    bool window_ops = false;    // exercise window operations from a background thread
    // Empty turns the restart off. The path names a file that is written just before the restart,
    // so the next start finds it and goes on normally.
    std::string restart_marker; // restart once after the first load, unless this file exists
    bool splash_like = false;   // frameless, on top, fixed size, not in the taskbar
    bool declare_splash = false; // the configuration declares the splash window
    bool sandbox = false;        // web processes in WebKit's sandbox
    bool context_throws = false; // building the context fails
    bool page_load_throws = false; // the page-load handler throws on every started load
};

// ---- the local test pages -------------------------------------------------------------------

const std::map<std::string, std::string>& test_pages() {
    // Built on the first call and kept until the process exits, so references to keys and texts
    // stay good after the call. The keys carry a leading slash.
    static const std::map<std::string, std::string> pages = {
        {"/splash.html", R"(<!doctype html><html><head><meta charset="utf-8"><title>splash</title>
<link rel="stylesheet" href="/assets/splash.css">
<script src="/assets/splash.js"></script></head><body><main data-orlune-drag-region>splash</main></body></html>)"},
        {"/assets/splash.css",
         R"(html, body, main { height: 100%; margin: 0; user-select: none; })"},
        {"/assets/splash.js", R"(window.__ORLUNE_BRIDGE__.invoke('test.report', {page: 'splash',
 desktop: window.__ORLUNE_DESKTOP__ === true, os: window.__ORLUNE_OS_INFO__ && window.__ORLUNE_OS_INFO__.type});)"},

        {"/module.html", R"(<!doctype html><html><head><meta charset="utf-8">
<link rel="modulepreload" href="/assets/shared.js">
<script type="module" src="/assets/main.js"></script></head><body>module</body></html>)"},
        {"/assets/shared.js", R"(export const shared = 'shared-ok';)"},
        {"/assets/main.js", R"(import { shared } from './shared.js';
const dyn = await import('./dyn.js');
const csp = (await fetch(location.href)).headers.get('content-security-policy');
window.__ORLUNE_BRIDGE__.invoke('test.report', {page: 'module', shared, dyn: dyn.value, csp});)"},
        {"/assets/dyn.js", R"(export const value = 'dyn-ok';)"},

        {"/csp.html",
         R"(<!doctype html><html><head><meta charset="utf-8"><script src="/assets/csp.js"></script>
<script>window.__inline_ran = true;</script></head><body>csp</body></html>)"},
        {"/assets/csp.js", R"(const port = new URLSearchParams(location.search).get('port');
window.__evil_ran = false;
document.addEventListener('securitypolicyviolation', (e) => {
  if (e.blockedURI.includes('evil.js'))
    window.__ORLUNE_BRIDGE__.invoke('test.report', {page: 'csp', blocked: e.blockedURI, directive: e.violatedDirective});
});
const s = document.createElement('script');
s.src = 'http://127.0.0.3:' + port + '/evil.js';
document.head.appendChild(s);
window.addEventListener('load', () => setTimeout(() => window.__ORLUNE_BRIDGE__.invoke('test.report',
  {page: 'csp-done', evil_ran: window.__evil_ran === true, inline_ran: window.__inline_ran === true}), 300));)"},

        {"/bridge.html",
         R"(<!doctype html><html><head><meta charset="utf-8"><script type="module" src="/assets/bridge-test.js"></script></head>
<body><a id="blank" href="https://127.0.0.4:9/from-local" target="_blank">out</a></body></html>)"},
        {"/assets/bridge-test.js", R"(const bridge = window.__ORLUNE_BRIDGE__;
const outcome = async (p) => { try { return {ok: true, value: await p}; } catch (e) { return {ok: false, error: e}; } };
const got = new Promise((resolve) => {
  bridge.listen('test:ping', (event) => resolve(event)).then((id) => window.__listen_id = id,
    (e) => resolve({listen_error: e}));
});
await new Promise((r) => setTimeout(r, 50));
const result = {page: 'bridge'};
result.os_type = await outcome(bridge.invoke('os.type'));
result.unknown = await outcome(bridge.invoke('nope.nothing', {a: 1}));
result.drag = await outcome(bridge.invoke('window.start_drag'));
result.bad_args = await outcome(bridge.invoke('test.echo', [1, 2]));
result.echo = await outcome(bridge.invoke('test.echo', {x: 'y'}));
result.emit_native = await outcome(bridge.invoke('test.emit', {event: 'test:ping', payload: {n: 1}}));
result.event = await Promise.race([got, new Promise((r) => setTimeout(() => r('timeout'), 3000))]);
result.page_emit = await outcome(bridge.emit('test:other', {m: 2}));
result.unlisten = await outcome(bridge.unlisten('test:ping', window.__listen_id));
result.frozen = Object.isFrozen(bridge);
result.log = await outcome(bridge.invoke('log.write', {level: 3, message: 'hello from the page', location: 'bridge.html'}));
result.log_bad = await outcome(bridge.invoke('log.write', {level: 9, message: 'x'}));
result.open_file = await outcome(bridge.invoke('opener.open_url', {url: 'file:///etc/passwd'}));
result.bad_names = [];
for (const event of ['two words', 'dotted.name', 'e'.repeat(257), '', 42])
  for (const name of ['event.listen', 'event.emit'])
    result.bad_names.push(await outcome(bridge.invoke(name, {event})));
result.longest_name = await outcome(bridge.invoke('event.listen', {event: 'e'.repeat(256)}));
await bridge.invoke('test.report', result);)"},
    };
    return pages;
}

/// The test pages as a page bundle of their own (Brotli streams, sorted by key, the digest of
/// the empty script for every page), made once.
const pages::PageBundle& test_bundle() {
    // Keeps the compressed streams, the entries and the digests next to the bundle made from them,
    // so that any view the bundle holds into them stays valid as long as the bundle does.
    struct Built {
        std::vector<std::vector<std::uint8_t>> streams;
        std::vector<pages::AssetEntry> entries;
        std::vector<std::string_view> digests = {"'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"};
        pages::PageBundle bundle;
    };
    // The initialiser runs once even if several threads call at the same time. If it throws, the
    // pointer stays unset and the next call tries again. The object isn't deleted, so the returned
    // reference holds while the process runs.
    static const Built* built = [] {
        auto* b = new Built;
        const auto& pages = test_pages(); // a map: sorted by key, as the table must be
        b->streams.reserve(pages.size());
        for (const auto& [key, text] : pages) {
            // Brotli's upper bound for this input length. The same variable goes in as the
            // buffer's capacity and comes back as the number of bytes written.
            std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
            std::vector<std::uint8_t> stream(size);
            if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                       text.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                                       &size, stream.data()))
                throw std::runtime_error("cannot compress the test page " + key);
            // Cuts the buffer from the upper bound to the written length; otherwise unused bytes
            // would follow the stream and be taken for part of it.
            stream.resize(size);
            b->streams.push_back(std::move(stream));
            // Takes the bytes from their final place in the list, since the local vector has been
            // moved from. The key likewise comes from the static map and not from a temporary.
            b->entries.push_back({key, b->streams.back()});
        }
        // The digest is given as a global one, with no digests for single pages, so a new test
        // page needs no entry of its own here.
        b->bundle = {.entries = b->entries, .global_digests = b->digests, .page_digests = {}};
        return b;
    }();
    return built->bundle;
}

/// The local origin's files: the program's own resolver (fallbacks, percent-decoding) over the
/// test pages.
std::optional<shell::LocalAsset> resolve(std::string_view request_path) {
    auto found = pages::resolve_request(test_bundle(), request_path);
    // A path for which the resolver finds nothing gives no asset; the caller decides what the page
    // then receives.
    if (!found) return std::nullopt;
    // Key and bytes are moved out of the result, which isn't used for them again. The script
    // sources are copied element by element into the asset's own list.
    return shell::LocalAsset{
        .key = std::move(found->key),
        .bytes = std::move(found->bytes),
        .csp_script_sources = {found->csp_script_sources.begin(), found->csp_script_sources.end()},
    };
}

bool allow_navigation(const Options& options, std::string_view url) {
    // Addresses that match none of the cases below, such as about:blank, keep this value.
    bool allowed = true;
    auto parsed = url::Url::parse(url);
    const std::string_view scheme = parsed ? parsed->scheme() : std::string_view();
    // Tested before the schemes, so the local origin is allowed whatever scheme it uses and is
    // never compared with the web host.
    if (shell::classify_origin(url) == shell::OriginClass::Local) {
        allowed = true;
    } else if (scheme == "http" || scheme == "https") {
        // Reading the parsed address needs no check here: the scheme is non-empty only when
        // parsing succeeded.
        allowed = parsed->hostname() == options.web_host;
    } else if (scheme == "mailto" || scheme == "tel") {
        allowed = false;
    }
    // Printed before the default handler is tried, so the decision precedes a possible "open
    // failed" line for the same address.
    say("navigation {} {}", allowed ? "allowed" : "refused", url);
    if (!allowed) {
        // A failure to open is reported and changes nothing else; the navigation stays refused.
        if (auto opened = shell::open_with_default_handler(url); !opened)
            say("open failed {}: {}", url, opened.error().message);
    }
    return allowed;
}

// Reads the arguments as pairs of name and value. An unknown name is skipped together with its
// value, and a last name without a value is ignored. For switches, a value other than "on" means
// off. A number that can't be read becomes 0, which means "never" for --close-after but "end with
// code 0" for --end-at-start.
Options parse_options(int argc, char** argv) {
    Options options;
    // With "--url a.html --close-after 2" the count is 5, so the loop visits 1 and 3 and stops at
    // 5.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--url") options.url = value;
        else if (name == "--web-host") options.web_host = value;
        else if (name == "--close-after") options.close_after = std::atoi(value);
        else if (name == "--identifier") options.identifier = value;
        else if (name == "--console") options.console = std::string_view(value) == "on";
        else if (name == "--end-at-start") options.end_at_start = std::atoi(value);
        else if (name == "--fail-setup") options.fail_setup = std::string_view(value) == "on";
        else if (name == "--window-ops") options.window_ops = std::string_view(value) == "on";
        else if (name == "--restart-marker") options.restart_marker = value;
        else if (name == "--splash-like") options.splash_like = std::string_view(value) == "on";
        else if (name == "--declare-splash") options.declare_splash = std::string_view(value) == "on";
        else if (name == "--sandbox") options.sandbox = std::string_view(value) == "on";
        else if (name == "--context-throws") options.context_throws = std::string_view(value) == "on";
        else if (name == "--page-load-throws") options.page_load_throws = std::string_view(value) == "on";
    }
    return options;
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

/// Polls `condition` every 20 ms until it holds or 20 s have passed; returns whether it held.
/// Window operations reach the window manager and come back as events in their own time (more
/// on a loaded machine), so each step waits for its effect rather than for a fixed pause.
template <typename Condition> bool wait_until(Condition condition) {
    // The steady clock keeps the limit right when the system time is changed during a test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is tested before the deadline, so it is tried at least once, and an effect
    // that is already there costs no sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

/// Polls `condition` until it has held on every poll for half a second (or 20 s have passed).
template <typename Condition> bool wait_until_steady(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Counts successful polls in a row: 25 polls, 20 ms apart, make the half second. One miss sets
    // it back, so 24 successes and a failure start again from zero.
    int held = 0;
    while (held < 25) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        held = condition() ? held + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

/// Window operations from a thread that is not the main thread, as a window-state service or a
/// tray handler would call them.
void exercise_window(const shell::AppHandle& app) {
    // Callers must not be on the thread that delivers window events, because the waits below block
    // for up to 20 seconds each. Their results are ignored on purpose of the output: after a
    // timeout the state actually found is printed, and the test sees the wrong value.
    auto window = app.window("main");
    if (!window) return say("ops no window");
    // Turns a query into one printable word, or into the error's message when the query failed, so
    // a failed query can't be mistaken for "no".
    auto show_bool = [](const Result<bool>& value) {
        return value ? (*value ? "yes" : "no") : value.error().message;
    };
    // A failed query matches neither true nor false, so waiting for false isn't ended early by an
    // error.
    auto is = [](const Result<bool>& value, bool expected) { return value && *value == expected; };
    (void)window->unmaximize();
    (void)window->set_inner_size({700, 500});
    (void)window->set_position({50, 40});
    // The requests return before the window has changed. 700x500 differs from the 900x640 and
    // 440x320 that the setup uses, so the wait can't be met by the starting size, and it lies
    // above the 400x300 minimum.
    wait_until([&] {
        const auto size = window->inner_size();
        const auto position = window->outer_position();
        return size && position && size->width == 700 && size->height == 500 && position->x == 50 &&
               position->y == 40;
    });
    // Read afresh, because the values inside the wait were local to it. A failed query prints as
    // -1; success gives "ops size 700x500 position 50,40".
    auto size = window->inner_size();
    auto position = window->outer_position();
    say("ops size {}x{} position {},{}", size ? size->width : -1, size ? size->height : -1,
        position ? position->x : -1, position ? position->y : -1);
    (void)window->maximize();
    wait_until([&] { return is(window->is_maximized(), true); });
    say("ops maximized {}", show_bool(window->is_maximized()));
    (void)window->unmaximize();
    // The window has to be back to normal before fullscreen is requested, or the two changes would
    // overlap and the states read below would be unclear.
    wait_until([&] { return is(window->is_maximized(), false); });
    say("ops unmaximized {}", show_bool(window->is_maximized()));
    (void)window->set_fullscreen(true);
    wait_until([&] { return is(window->is_fullscreen(), true); });
    say("ops fullscreen {}", show_bool(window->is_fullscreen()));
    (void)window->set_fullscreen(false);
    // Leaving fullscreen prints no line, but it must be finished before the window is hidden,
    // since the position checked later is the normal one.
    wait_until([&] { return is(window->is_fullscreen(), false); });
    // A window shown again after it was hidden comes back where it was.
    (void)window->hide();
    pause_ms(300); // a window that is shown before the window manager has seen it go is not hidden
    say("ops visible after hide {}", show_bool(window->is_visible()));
    (void)window->show();
    (void)window->unminimize();
    (void)window->focus();
    // While the window manager takes the window back (re-frames it) its place reads as the
    // client's, or as 0,0: wait until the place has held for a while.
    wait_until_steady([&] {
        // 50,40 is the place set at the start, so this also checks that it survived maximizing,
        // fullscreen and hiding.
        const auto shown = window->outer_position();
        return is(window->is_visible(), true) && shown && shown->x == 50 && shown->y == 40;
    });
    say("ops visible after show {}", show_bool(window->is_visible()));
    position = window->outer_position();
    say("ops position after show {},{}", position ? position->x : -1, position ? position->y : -1);
    // Taking the frame away shows in no window property that this thread can read back at once
    // (the flag changes before the window manager has acted): this step keeps a pause. It comes
    // last, as a window manager still re-framing a window reports its place off by the frame.
    (void)window->set_decorations(false);
    pause_ms(300);
    say("ops decorated {}", show_bool(window->is_decorated()));
    (void)window->set_decorations(true);
    // Follows the unminimize request above; the decorations were just requested back, and that
    // request isn't waited for.
    say("ops minimized {}", show_bool(window->is_minimized()));
    auto monitor = window->current_monitor();
    // Two checks: the query may fail, or succeed without naming a monitor. In both cases no line
    // is printed.
    if (monitor && *monitor) say("ops monitor {}x{}", (*monitor)->size.width, (*monitor)->size.height);
    auto monitors = window->available_monitors();
    // A failed query prints 0, the same as an empty list.
    say("ops monitors {}", monitors ? monitors->size() : 0);
    // No window of the program has this label, so the lookup is expected to give "none".
    auto missing = app.window("nope");
    say("ops missing window {}", missing ? "found" : "none");
    // Ends the sequence. If "main" was missing at the start, "ops no window" is printed instead
    // and this line doesn't appear.
    say("ops done");
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    // Comes before logging and the shell are started, so the tests know the process even when a
    // later step fails.
    say("pid {}", static_cast<long>(getpid()));
    // A failure here ends with code 1 and a message on standard error, without the final "exit"
    // line.
    if (auto started = log_service::start_logging(options.identifier, "shelltest"); !started) {
        std::fprintf(stderr, "cannot start logging: %s\n", started.error().message.c_str());
        return 1;
    }

    shell::AppBuilder builder;
    // Registered ahead of the other services. It prints the stages it is called at, and with an
    // --end-at-start code of 0 or more its start asks for the process to end with that code.
    builder.service({.name = "probe",
                     .start = [&options](const shell::AppHandle&) -> Result<shell::ServiceStart> {
                         say("service start probe");
                         if (options.end_at_start >= 0)
                             return shell::ServiceStart{.end_process = true, .exit_code = options.end_at_start};
                         // A default value makes no request to end, so the start goes on.
                         return shell::ServiceStart{};
                     },
                     .window_created = [](const shell::AppHandle&, const shell::Window& window) {
                         say("service window-created {}", window.label());
                     },
                     .exit = [](const shell::AppHandle&, int code) { say("service exit {}", code); }});

    builder.service(shell::os_info_service());
    builder.service(shell::opener_service({.intercept_links = true}));
    builder.service(shell::process_service());

    // Returns true for a call it has dealt with and false for a name it doesn't know. Each path
    // that returns true answers the responder once.
    builder.commands([](const shell::AppHandle& app, const shell::Invocation& call, shell::Responder& responder) {
        if (call.name == "test.report") {
            // dump() without an indent writes compact JSON and escapes line breaks inside strings,
            // so a report stays on one output line.
            say("report {} {} {}", call.window_label, shell::origin_class_name(call.origin), call.args.dump());
            responder.resolve();
            return true;
        }
        if (call.name == "test.echo") {
            responder.resolve(call.args);
            return true;
        }
        if (call.name == "test.navigate") {
            // Window::navigate from the program, as deep links and retries do.
            auto window = app.window(call.window_label);
            // The window is the one that made the call. If it is gone, the call is reported as not
            // handled and no answer is given here.
            if (!window) return false;
            // A missing "url" becomes an empty string and goes to navigate(), whose error is
            // passed back to the page.
            auto done = window->navigate(call.args.value("url", ""));
            if (done) responder.resolve();
            else responder.reject(done.error().message);
            return true;
        }
        if (call.name == "test.emit") {
            // From a background thread, as native code elsewhere would.
            const std::string event = call.args.value("event", "");
            // Name and payload are copied out of the call because the background thread may run
            // after this handler has returned. A missing payload becomes JSON null.
            json payload = call.args.value("payload", json());
            app.spawn([app, event, payload] { (void)app.emit(event, payload); });
            // Answers without waiting for the event, so success means the thread was asked for and
            // not that the event arrived; the page has to listen for it.
            responder.resolve();
            return true;
        }
        return false;
    });

    // Lives in main() because the page-load handler uses it long after the setup step has
    // returned. It is a plain int, so that handler must not run on two threads at once.
    int finished_loads = 0;
    builder.setup([&options, &finished_loads](const shell::AppHandle& app) -> Result<void> {
        // Returns before a window is created, so this run prints neither "setup sees windows" nor
        // "setup done".
        if (options.fail_setup) return fail("setup refused by test");
        // Read before "main" is created below, so the list shows what existed ahead of the setup
        // step.
        say("setup sees windows [{}]", fmt::join(app.window_labels(), ","));
        shell::WindowOptions window;
        window.label = "main";
        window.title = "shell test";
        window.url = options.url;
        window.inner_size = {900, 640};
        window.min_inner_size = shell::Size{400, 300};
        window.centered = true;
        // Replaces the normal size and drops the minimum; the remaining fields make the window
        // frameless, fixed, on top and absent from the taskbar.
        if (options.splash_like) {
            window.inner_size = {440, 320};
            window.min_inner_size.reset();
            window.decorations = false;
            window.resizable = false;
            window.always_on_top = true;
            window.skip_taskbar = true;
        }
        // Access to localStorage throws on pages with an opaque origin. The flag is set first and
        // the access is caught, so such pages still get the flag, which splash.js reports.
        window.init_scripts = {"window.__ORLUNE_DESKTOP__ = true; try { localStorage.setItem('orlune.desktop', '1'); } catch (e) {}"};
        window.on_navigation = [&options](std::string_view url) { return allow_navigation(options, url); };
        // The handle is captured by value and the other two by reference. Those references lead to
        // the variables in main(), so they stay valid after the setup step and its own closure are
        // gone.
        window.on_page_load = [app, &options, &finished_loads](shell::PageLoadEvent event, std::string_view url) {
            // Printed before the handler may throw, so a started load is visible in the output
            // even in the run that tests the exception.
            say("page-load {} {}", event == shell::PageLoadEvent::Started ? "started" : "finished", url);
            if (options.page_load_throws && event == shell::PageLoadEvent::Started)
                throw std::runtime_error("page-load handler failed");
            if (event != shell::PageLoadEvent::Finished) return;
            // Counted once per finished load, before the checks below, which all use the new
            // value: the first finished load is 1.
            if (++finished_loads == 1) {
                // run_on_main from another thread.
                std::thread([app] {
                    // The outer task runs on a plain thread and the inner one should report
                    // on-main=yes. Both copy the handle, since the detached thread can outlive
                    // this call of the handler.
                    auto posted = app.run_on_main([app] {
                        say("run_on_main on-main={}", app.on_main_thread() ? "yes" : "no");
                    });
                    if (!posted) say("run_on_main failed: {}", posted.error().message);
                }).detach();
                // The window whose page has just loaded holds this label, so "refused" with the
                // error message is the expected line.
                auto second = app.create_window({.label = "main", .url = "about:blank"});
                say("duplicate label {}", second ? "created" : "refused: " + second.error().message);
            }
            // Runs on another thread because its waits need window events, which couldn't be
            // delivered while this handler blocked.
            if (finished_loads == 1 && options.window_ops) app.spawn([app] { exercise_window(app); });
            if (finished_loads == 1 && !options.restart_marker.empty() &&
                !std::filesystem::exists(options.restart_marker)) {
                // The temporary stream is closed at the end of this statement, so the marker is
                // written out before the restart. Without it the new process would restart again
                // after its first load.
                std::ofstream(options.restart_marker) << "restarted\n";
                say("restarting");
                app.restart();
            }
            // Compared for equality, so the close is requested once: with 2, the first load does
            // nothing, the second closes the window and a third wouldn't ask again.
            if (options.close_after > 0 && finished_loads == options.close_after) {
                if (auto main = app.window("main")) (void)main->close();
            }
        };
        // The options are moved into the call and must not be read afterwards.
        ORLUNE_TRY_VOID(app.create_window(std::move(window)));
        say("setup done");
        return {};
    });

    // The context is made inside a callback, so its errors and the stack it runs on can be
    // observed as part of the run. The builder is used up by the call.
    const int code = std::move(builder).run([&options] {
        pthread_attr_t attributes;
        // Stays 0 if the thread's attributes can't be read, and is then printed as 0.
        std::size_t stack = 0;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &stack);
            // pthread_getattr_np may allocate memory for the attributes, so they are destroyed
            // after a successful call and left alone after a failed one.
            pthread_attr_destroy(&attributes);
        }
        say("context stack {}", stack);
        // Thrown after the stack line, so that line is printed in this run too.
        if (options.context_throws) throw std::runtime_error("no context today");
        shell::Context context;
        context.config.product_name = "shelltest";
        context.config.identifier = options.identifier;
        if (options.declare_splash) context.config.windows.push_back(config::splash_window());
        context.config.security.content_security_policy =
            "default-src 'self'; connect-src 'self' http://127.0.0.3:*; img-src 'self' data:; "
            "script-src 'self'; frame-src http://127.0.0.3:* http://127.0.0.4:*";
        // Asked with an operation, the caller's origin class and its window label. A page of
        // another origin class, or in a window with another label, is refused whatever the
        // operation.
        context.access_policy = [](std::string_view operation, shell::OriginClass origin,
                                   std::string_view label) {
            if (origin != shell::OriginClass::Local || (label != "main" && label != "splashscreen"))
                return false;
            // Names the refused operations, so an operation added later is allowed to local pages
            // in these two windows unless it is listed here.
            return operation != shell::ops::kWindowStartDrag && operation != shell::ops::kProcessExit &&
                   operation != shell::ops::kProcessRestart;
        };
        // None of the patterns covers a file: address, which bridge-test.js asks to open in order
        // to record the outcome.
        context.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
        context.assets = resolve;
        context.default_icon = config::default_window_icon();
        context.console_to_stdout = options.console;
        context.sandbox_web_processes = options.sandbox;
        return context;
    });
    // Printed after the run has returned, with the same code that the process then ends with.
    say("exit {}", code);
    return code;
}
