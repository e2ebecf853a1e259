// SPDX-License-Identifier: MIT
// Navigation decisions of a window's web view.
//
// The window's navigation handler must see every top-level navigation and no sub-frame one, but
// WebKitGTK's navigation decisions carry no main-frame flag. The shell therefore decides at the
// earliest point where it knows the frame:
//  - navigations it starts itself (first load, Window::navigate) are top-level: the handler is
//    asked before load_uri, so a refused address is never requested;
//  - link clicks and form submissions in the top document (links in open shadow roots, SVG and
//    MathML links included): the relay (isolated world, top frame only) posts a hint with the
//    address from its click/submit listener. That message travels on the same connection as,
//    and ahead of, the navigation decision the click causes, so the decision finds the hint and
//    asks the handler before any request is sent;
//  - everything else (script navigations, history, redirects, links in sub-frames that target
//    the top frame, links inside closed shadow roots, which no listener outside them sees)
//    cannot be placed at decision time. It is allowed then, and decided when the main
//    resource's response arrives, the one decision that is flagged as top-level: a refusal
//    there stops the load before anything is shown (the request itself has been made);
//  - such a navigation to an address the engine cannot load (mailto:, tel:, …), and one to a web
//    address whose response never comes (unreachable host, TLS failure), fails instead; a failed
//    load is the top frame's, so it is decided there. A refusal keeps the current page and shows
//    no error page.
// An address the handler lets stay in place but the engine has nothing to show for (webcal:, a
// meeting program's scheme, …) would leave the engine's error page in place of the page. The system's handler is
// offered it instead, as other platforms' web views do, but only when a user's action led there:
// a page must not start other programs on its own. Either way the page stays.
// Sub-frame loads never match a hint and their responses are not the main resource, so they
// never reach the handler.
#include <algorithm>

#include <gtk/gtk.h>

#include "base/log.h"
#include "config/shell_config.h"
#include "shell/gtk/core.h"
#include "shell/gtk/quirks_gtk.h"
#include "shell/navigation_rules.h"
#include "shell/opener.h"
#include "shell/page_log.h"

namespace orlune::shell {

namespace {

constexpr std::string_view kTarget = "orlune_shell::navigation";

std::string_view scheme_of(std::string_view url) {
    const std::size_t colon = url.find(':');
    return colon == std::string_view::npos ? std::string_view() : url.substr(0, colon);
}

/// Whether the engine loads `url` itself (web and local addresses) rather than failing on it.
bool is_loadable_address(std::string_view url) {
    const std::string_view scheme = scheme_of(url);
    return scheme == "http" || scheme == "https" || scheme == config::kLocalScheme;
}

/// Keeps the recent navigation requests, so a failed load can tell whether a user asked for it.
void record_request(WindowState& state, std::string url, bool user_gesture) {
    constexpr std::size_t kMaxRequests = 32;
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(state.requests, [now](const NavigationRequest& r) { return now - r.when > kHintLifetime; });
    if (state.requests.size() >= kMaxRequests) state.requests.erase(state.requests.begin());
    state.requests.push_back({std::move(url), user_gesture, now});
}

/// Whether the latest request for `url` came from a user's action; the request stays.
bool peek_user_gesture(const WindowState& state, std::string_view url) {
    const auto now = std::chrono::steady_clock::now();
    const auto found = std::find_if(state.requests.rbegin(), state.requests.rend(),
                                    [&](const NavigationRequest& r) { return r.url == url; });
    return found != state.requests.rend() && found->user_gesture && now - found->when <= kHintLifetime;
}

/// Whether the latest request for `url` came from a user's action; the request is used up.
bool take_user_gesture(WindowState& state, std::string_view url) {
    const auto now = std::chrono::steady_clock::now();
    const auto found = std::find_if(state.requests.rbegin(), state.requests.rend(),
                                    [&](const NavigationRequest& r) { return r.url == url; });
    if (found == state.requests.rend()) return false;
    const bool gesture = found->user_gesture && now - found->when <= kHintLifetime;
    state.requests.erase(std::next(found).base());
    return gesture;
}

/// An address the handler let through and the engine cannot show: the page stays, and a user's
/// click hands it to the system's handler (decide_navigation). Redirects are not told apart
/// here: the gesture flag of the engine's last request for the address decides.
void offer_to_system(WindowState& state, std::string_view url, bool user_gesture) {
    const NavigationStart start{std::string(url), user_gesture, false};
    switch (decide_navigation(start, true).outcome) {
    case NavigationOutcome::Proceed: // the engine's own kind of address, and it could not show it
        ORLUNE_LOG(Info, kTarget, "window {}: {} cannot be shown; the page stays", state.label,
                   page_address(url));
        return;
    case NavigationOutcome::Cancel:
        ORLUNE_LOG(Info, kTarget, "window {}: {} not opened: no user action asked for it",
                   state.label, page_address(url));
        return;
    case NavigationOutcome::OpenExternal: {
        // The top frame's own navigation: the allow-list of schemes decides.
        const PageOpenScope scope({user_gesture, true});
        if (auto opened = open_for_page(url); !opened)
            ORLUNE_LOG(Warn, kTarget, "Failed to open external URL {}: {}", url, opened.error().message);
        return;
    }
    }
}

std::string_view without_query_and_fragment(std::string_view url) {
    return url.substr(0, std::min(url.find('?'), url.find('#')));
}

/// Asks the window's handler; what it hands to the system counts as led to by `origin`. Every
/// navigation asked about here is the top frame's.
bool ask_handler(WindowState& state, std::string_view url, PageOpenOrigin origin) {
    if (!state.on_navigation) return true;
    const PageOpenScope scope(origin);
    try {
        return state.on_navigation(url);
    } catch (...) {
        ORLUNE_LOG(Error, kTarget, "window {}: navigation handler threw; navigation cancelled", state.label);
        return false;
    }
}

/// Tells the window's page-load handler; what it throws stays here (it is called from the
/// engine's signal, where an exception would end the process).
void report_page_load(WindowState& state, PageLoadEvent event, std::string_view url) noexcept {
    if (!state.on_page_load) return;
    try {
        state.on_page_load(event, url);
    } catch (const std::exception& error) {
        ORLUNE_LOG(Error, kTarget, "window {}: page-load handler threw: {}", state.label, error.what());
    } catch (...) {
        ORLUNE_LOG(Error, kTarget, "window {}: page-load handler threw", state.label);
    }
}

/// How long a top-level load may wait for the server's answer before the log says so. The
/// engine itself waits without limit: a server that takes the connection and never answers
/// would otherwise leave nothing in the log.
constexpr guint kUnansweredLoadSeconds = 30;

void stop_answer_watch(WindowState& state) {
    if (state.answer_watch) g_source_remove(state.answer_watch);
    state.answer_watch = 0;
}

void start_answer_watch(WindowState& state, const std::string& url) {
    stop_answer_watch(state);
    struct Watch {
        WindowState* state;
        std::string url;
    };
    state.answer_watch = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kUnansweredLoadSeconds,
        [](gpointer data) noexcept -> gboolean {
            auto& watch = *static_cast<Watch*>(data);
            watch.state->answer_watch = 0;
            ORLUNE_LOG(Warn, kTarget, "window {}: {} has not answered in {} s; still waiting",
                       watch.state->label, without_query_and_fragment(watch.url), kUnansweredLoadSeconds);
            return G_SOURCE_REMOVE;
        },
        new Watch{&state, url}, [](gpointer data) noexcept { delete static_cast<Watch*>(data); });
}

/// A top-level page the server answered with an error status is shown as the server sent it;
/// the log says which status it was.
void log_error_status(const WindowState& state, WebKitResponsePolicyDecision* response, const std::string& url) {
    const guint status = webkit_uri_response_get_status_code(webkit_response_policy_decision_get_response(response));
    if (status >= 400)
        ORLUNE_LOG(Warn, kTarget, "window {}: {} answered with status {}", state.label, without_query_and_fragment(url), status);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) noexcept {
    auto& state = *static_cast<WindowState*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        const std::string url = uri ? uri : "";
        stop_answer_watch(state);
        // The document is not made yet: its canvas is set now, before it is styled.
        const bool shown = webkit_response_policy_decision_is_mime_type_supported(response);
        if (!state.approved_url.empty() && url == state.approved_url) {
            state.approved_url.clear();
            log_error_status(state, response, url);
            if (shown) set_page_canvas(state, url);
            return FALSE; // decided before the request: default handling
        }
        state.approved_url.clear();
        if (ask_handler(state, url, {peek_user_gesture(state, url), true})) {
            log_error_status(state, response, url);
            if (shown) set_page_canvas(state, url);
            return FALSE;
        }
        ORLUNE_LOG(Debug, kTarget, "window {}: top-level response from {} refused", state.label, url);
        state.cancelled_by_policy = true;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri ? uri : "";
    const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
    const bool user_gesture = webkit_navigation_action_is_user_gesture(action);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) record_request(state, url, user_gesture);

    // The local origin is the shell's: a page leads there only from a local page. The decision
    // comes for every frame's navigation and for each redirect, so a remote page can neither
    // navigate the top frame there nor frame a local page. The view still shows the document
    // that asked (for the shell's own navigation it already shows the target).
    const bool redirect = webkit_navigation_action_is_redirect(action) != FALSE;
    const bool by_shell = !redirect && !state.shell_url.empty() && url == state.shell_url;
    if (by_shell) state.shell_url.clear();
    const char* shown = webkit_web_view_get_uri(state.view);
    if (!may_reach_address(shown ? shown : "", url, by_shell, redirect)) {
        ORLUNE_LOG(Debug, kTarget, "window {}: navigation to {} refused: only the program opens local pages",
                   state.label, url);
        if (redirect) state.cancelled_by_policy = true; // its load has started: no error page
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // New-window requests never create a web view.
    const bool modified = (webkit_navigation_action_get_modifiers(action) &
                           (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
    const bool middle = webkit_navigation_action_get_mouse_button(action) == 2;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        (kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED && (modified || middle))) {
        webkit_policy_decision_ignore(decision);
        // A click in the top document announced itself (the relay's hint); a frame's did not.
        open_new_window_request(url, {user_gesture, state.hints.take(url, false, NavigationHints::Clock::now())});
        return TRUE;
    }

    if (is_file_address(url)) {
        ORLUNE_LOG(Debug, kTarget, "window {}: {} not loaded: a file never replaces the page", state.label, url);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    const bool form = kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
                      kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
    if ((kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || form) &&
        state.hints.take(url, form, NavigationHints::Clock::now())) {
        if (!ask_handler(state, url, {user_gesture, true})) {
            ORLUNE_LOG(Debug, kTarget, "window {}: navigation to {} refused", state.label, url);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        state.approved_url = url;
        return FALSE;
    }
    return FALSE; // frame unknown here: decided at the main resource's response
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) noexcept {
    auto& state = *static_cast<WindowState*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri ? uri : "";
    open_new_window_request(url, {webkit_navigation_action_is_user_gesture(action) != FALSE,
                                  state.hints.take(url, false, NavigationHints::Clock::now())});
    return nullptr; // window.open() returns null in the page
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
    auto& state = *static_cast<WindowState*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    const std::string url = uri ? uri : "";
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        state.committed = false;
        state.cancelled_by_policy = false;
        // For a page's own navigations the view still reports the old address here; the target
        // is known when the shell has already decided the navigation.
        report_page_load(state, PageLoadEvent::Started, state.approved_url.empty() ? url : state.approved_url);
        start_answer_watch(state, state.approved_url.empty() ? url : state.approved_url);
        break;
    case WEBKIT_LOAD_COMMITTED:
        stop_answer_watch(state);
        state.committed = true;
        // Documents that had no response of their own to decide (the engine's error pages, a
        // page back from the page cache) get their canvas here.
        set_page_canvas(state, url);
        state.listeners.clear(); // a new document: the old one's listeners are gone
        break;
    case WEBKIT_LOAD_FINISHED:
        stop_answer_watch(state);
        if (state.committed) report_page_load(state, PageLoadEvent::Finished, url);
        break;
    case WEBKIT_LOAD_REDIRECTED:
        break;
    }
}

/// The engine's error, as the window's handler sees it. The network stack reports what went
/// wrong on the way to the server in GIO's, the resolver's and TLS's own error domains.
LoadFailure load_failure_of(const GError* error) {
    if (!error) return LoadFailure::Other;
    if (error->domain == G_IO_ERROR) return error->code == G_IO_ERROR_CANCELLED ? LoadFailure::Other : LoadFailure::Network;
    if (error->domain == G_RESOLVER_ERROR || error->domain == G_TLS_ERROR) return LoadFailure::Network;
    if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_TRANSPORT)
        return LoadFailure::Network;
    return LoadFailure::Other;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                        gpointer data) noexcept {
    auto& state = *static_cast<WindowState*>(data);
    if (state.cancelled_by_policy && quirks::is_own_policy_interruption(error)) {
        return TRUE; // our own refusal: the previous page stays, no error page
    }
    const std::string url = uri ? uri : "";
    if (quirks::is_own_policy_interruption(error)) {
        // Not refused by us: the engine turned the top frame's load into a download (an
        // attachment). The page stays; the download reports for itself.
        state.approved_url.clear();
        ORLUNE_LOG(Debug, kTarget, "window {}: {} continues as a download", state.label, url);
        return TRUE;
    }
    const bool decided = !state.approved_url.empty() && url == state.approved_url;
    state.approved_url.clear();
    const bool user_gesture = take_user_gesture(state, url);
    // Not decided before it started (a script navigation, a redirect): the handler is asked now,
    // and may hand it to the system. Local pages never fail to the handler's concern.
    if (!decided && scheme_of(url) != config::kLocalScheme && !ask_handler(state, url, {user_gesture, true})) {
        ORLUNE_LOG(Debug, kTarget, "window {}: navigation to {} refused", state.label, url);
        return TRUE;
    }
    if (!is_loadable_address(url)) {
        offer_to_system(state, url, user_gesture);
        return TRUE; // no error page: the page stays
    }
    ORLUNE_LOG(Warn, kTarget, "window {}: loading {} failed: {}", state.label, url,
               error ? error->message : "unknown error");
    if (!state.on_load_failed) return FALSE; // the engine shows its error page
    try {
        return state.on_load_failed(url, load_failure_of(error)) ? TRUE : FALSE;
    } catch (...) {
        ORLUNE_LOG(Error, kTarget, "window {}: load-failed handler threw", state.label);
        return FALSE;
    }
}

/// Credential requests: a server the window's handler does not trust gets no dialog (its realm
/// text would be shown in the program's window as if the program asked).
gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) noexcept {
    auto& state = *static_cast<WindowState*>(data);
    if (!state.on_authentication || webkit_authentication_request_is_for_proxy(request)) return FALSE;
    std::string origin;
    if (WebKitSecurityOrigin* security = webkit_authentication_request_get_security_origin(request)) {
        if (gchar* text = webkit_security_origin_to_string(security)) {
            origin = text;
            g_free(text);
        }
        webkit_security_origin_unref(security);
    }
    bool allowed = false;
    try {
        allowed = !origin.empty() && state.on_authentication(origin);
    } catch (...) {
        allowed = false;
    }
    if (allowed) return FALSE; // the engine's own handling
    ORLUNE_LOG(Info, kTarget, "window {}: credentials asked for by {} refused", state.label,
               origin.empty() ? "an unknown server" : origin);
    webkit_authentication_request_cancel(request);
    return TRUE;
}

WebProcessFailure failure_of(const WindowState& state, WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return WebProcessFailure::Crashed; // a signal's kill too
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return WebProcessFailure::MemoryLimit;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        return state.ending_unresponsive ? WebProcessFailure::Unresponsive : WebProcessFailure::Ended;
    }
    return WebProcessFailure::Ended;
}

/// The web process went: the window loads its address again (or the stopped screen). The view
/// starts a new web process for the load.
gboolean on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) noexcept {
    auto& state = *static_cast<WindowState*>(data);
    const WebProcessFailure failure = failure_of(state, reason);
    state.ending_unresponsive = false;
    if (state.unresponsive_watch) {
        g_source_remove(state.unresponsive_watch);
        state.unresponsive_watch = 0;
    }
    const char* uri = webkit_web_view_get_uri(view);
    const std::string shown = uri ? uri : "";
    if (shown.empty()) {
        ORLUNE_LOG(Error, kTarget, "window {}: the web process {} before any page", state.label, describe(failure));
        return FALSE;
    }
    // A web process that cannot paint on the GPU ends itself: the window loads again painting
    // in software, which needs nothing of the GPU.
    if (falls_back_to_software(gtk_backend(*state.core).rendering(), state.software,
                               failure == WebProcessFailure::Crashed)) {
        state.software = true;
        apply_rendering(view, true);
        connect_software_repaint(state);
        ORLUNE_LOG(Warn, kTarget, "window {}: painting without accelerated compositing from now on", state.label);
    }
    const Recovery recovery = recover(state.process_failures, state.label, failure, shown,
                                      state.core->context().stopped_page);
    // Not from inside the engine's report: the load starts once it has dealt with the loss.
    AppCore* core = state.core;
    (void)core->post([core, label = state.label, address = recovery.address] {
        if (core->find(label))
            if (auto loaded = core->window_handle(label).navigate(address); !loaded)
                ORLUNE_LOG(Error, kTarget, "window {}: cannot load {} again: {}", label, address,
                           loaded.error().message);
    });
    return TRUE;
}

/// A web process that stays unresponsive for kUnresponsiveLimit is ended; its window then
/// recovers as from a crash.
void on_responsiveness_changed(WebKitWebView* view, GParamSpec*, gpointer data) noexcept {
    auto& state = *static_cast<WindowState*>(data);
    if (webkit_web_view_get_is_web_process_responsive(view)) {
        if (state.unresponsive_watch) {
            g_source_remove(state.unresponsive_watch);
            state.unresponsive_watch = 0;
            ORLUNE_LOG(Info, kTarget, "window {}: the web process responds again", state.label);
        }
        return;
    }
    if (state.unresponsive_watch) return;
    ORLUNE_LOG(Warn, kTarget, "window {}: the web process does not respond", state.label);
    state.unresponsive_watch = g_timeout_add_seconds(
        static_cast<guint>(kUnresponsiveLimit.count()),
        +[](gpointer data) noexcept -> gboolean {
            auto& state = *static_cast<WindowState*>(data);
            state.unresponsive_watch = 0;
            if (webkit_web_view_get_is_web_process_responsive(state.view)) return G_SOURCE_REMOVE;
            ORLUNE_LOG(Error, kTarget, "window {}: the web process has not responded for {} s; ending it",
                       state.label, kUnresponsiveLimit.count());
            state.ending_unresponsive = true;
            webkit_web_view_terminate_web_process(state.view);
            return G_SOURCE_REMOVE;
        },
        &state);
}

} // namespace

void connect_navigation(WindowState& state) {
    g_signal_connect(state.view, "decide-policy", G_CALLBACK(on_decide_policy), &state);
    g_signal_connect(state.view, "create", G_CALLBACK(on_create), &state);
    g_signal_connect(state.view, "load-changed", G_CALLBACK(on_load_changed), &state);
    g_signal_connect(state.view, "load-failed", G_CALLBACK(on_load_failed), &state);
    g_signal_connect(state.view, "authenticate", G_CALLBACK(on_authenticate), &state);
    g_signal_connect(state.view, "web-process-terminated", G_CALLBACK(on_process_terminated), &state);
    g_signal_connect(state.view, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness_changed), &state);
}

} // namespace orlune::shell
