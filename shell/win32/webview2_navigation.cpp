// SPDX-License-Identifier: MIT
// The view's navigation events: every top-level navigation passes the window's hook and
// decide_navigation (shell/navigation_rules.h); page-load reports, the canvas behind each
// document, failed loads, new-window requests, credentials and the runtime's process failures.
#include <algorithm>
#include <string>

#include "shell/navigation_rules.h"
#include "shell/opener.h"
#include "shell/page_log.h"
#include "shell/win32/webview2_view.h"

namespace orlune::shell::win32::webview2 {

namespace {

using NavigationStarting =
    Callback<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler,
             ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NavigationCompleted =
    Callback<ICoreWebView2NavigationCompletedEventHandler, IID_ICoreWebView2NavigationCompletedEventHandler,
             ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>;
using ContentLoading =
    Callback<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler,
             ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>;
using NewWindowRequested =
    Callback<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler,
             ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using Authentication =
    Callback<ICoreWebView2BasicAuthenticationRequestedEventHandler,
             IID_ICoreWebView2BasicAuthenticationRequestedEventHandler, ICoreWebView2*,
             ICoreWebView2BasicAuthenticationRequestedEventArgs*>;
using ProcessFailed =
    Callback<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
             ICoreWebView2ProcessFailedEventArgs*>;
using ExternalScheme =
    Callback<ICoreWebView2LaunchingExternalUriSchemeEventHandler,
             IID_ICoreWebView2LaunchingExternalUriSchemeEventHandler, ICoreWebView2*,
             ICoreWebView2LaunchingExternalUriSchemeEventArgs*>;

/// The controller's background behind the top-level document at `url` (runtime_canvas). Given
/// when its navigation starts (redirects included), so that the runtime resolves the document's
/// canvas with it, and again when its content starts loading (the runtime's own error pages,
/// pages back from the history cache).
void apply_canvas(ViewState& state, std::string_view url) {
    // Equal canvases end the call early, so the second call for the same document costs nothing
    // unless the address or the outcome has changed in between.
    const RuntimeCanvas canvas = runtime_canvas(url, state.settings.page_background);
    if (state.canvas == canvas || !state.controller) return;
    ComPtr<ICoreWebView2Controller2> controller;
    // state.canvas is left as it was when the interface is missing, so it doesn't claim a colour
    // that was never given to the controller.
    if (FAILED(query(state.controller, IID_ICoreWebView2Controller2, controller))) return;
    // The first field is alpha: 255 makes the background opaque.
    controller->put_DefaultBackgroundColor(
        COREWEBVIEW2_COLOR{255, canvas.colour.red, canvas.colour.green, canvas.colour.blue});
    state.canvas = canvas;
    ORLUNE_LOG(Debug, kTarget, "window {}: page canvas {} for {}", state.label, describe(canvas),
               page_address(url));
}

// The checks run in a fixed order: who may reach the address, then back and forward, then the
// window's hook. Each refusal cancels, notes the navigation's id and returns, so zoom, canvas and
// the Started report are touched only by a navigation that goes ahead.
HRESULT on_navigation_starting(ViewState& state, ICoreWebView2NavigationStartingEventArgs* args) {
    TaskString uri;
    BOOL user = FALSE, redirected = FALSE;
    UINT64 id = 0;
    args->get_Uri(uri.out());
    args->get_IsUserInitiated(&user);
    args->get_IsRedirected(&redirected);
    args->get_NavigationId(&id);
    NavigationStart start{uri.utf8(), user != FALSE, redirected != FALSE};
    // The local origin is the shell's: only its own navigations and local pages lead there. The
    // view's Source is still the document that asked.
    bool by_shell = false;
    // A redirect is never matched against the shell's list. The shell's entry was used up when the
    // navigation first started, and may_reach_address is told of the redirect separately.
    if (!start.redirected) {
        // The match is on the exact text, so an entry has to be written the way the runtime
        // reports the address.
        const auto own = std::find(state.shell_navigations.begin(), state.shell_navigations.end(), start.url);
        by_shell = own != state.shell_navigations.end();
        // Each entry is good for one navigation. Left in the list, it would let a later navigation
        // by a page to the same address pass as the shell's. An address entered twice covers two
        // navigations.
        if (by_shell) state.shell_navigations.erase(own);
    }
    if (!may_reach_address(view_address(state), start.url, by_shell, start.redirected)) {
        ORLUNE_LOG(Debug, kTarget, "window {}: navigation to {} refused: only the program opens local pages",
                   state.label, start.url);
        args->put_Cancel(TRUE);
        // The runtime reports completion for a cancelled navigation as well;
        // on_navigation_completed finds the id here and stays quiet about it.
        state.cancelled.insert(id);
        return S_OK;
    }
    // Back and forward (keys, the mouse's side buttons, the page's history) stay where the
    // browsing keys apply.
    ComPtr<ICoreWebView2NavigationStartingEventArgs3> kind_args;
    // Without browsing_keys, or on a runtime that can't name the kind, this value stays and the
    // check for back and forward below doesn't apply.
    COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
    if (state.settings.browsing_keys &&
        SUCCEEDED(args->QueryInterface(IID_ICoreWebView2NavigationStartingEventArgs3,
                                       reinterpret_cast<void**>(kind_args.GetAddressOf()))) && kind_args)
        kind_args->get_NavigationKind(&kind);
    // BrowsingAction::Back is asked for both directions, with the address being gone to and not
    // the one being left.
    if (kind == COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD && !browsing_allowed(state, BrowsingAction::Back, start.url)) {
        ORLUNE_LOG(Debug, kTarget, "window {}: back or forward not to that page", state.label);
        args->put_Cancel(TRUE);
        state.cancelled.insert(id);
        return S_OK;
    }
    // The window's hook is run through this call, after the shell's own rules, so it is not asked
    // about a navigation they have already refused. An outcome other than Proceed cancels.
    const NavigationVerdict verdict = start_top_level_navigation(start, state.events.navigation_starting);
    if (verdict.outcome != NavigationOutcome::Proceed) {
        args->put_Cancel(TRUE);
        state.cancelled.insert(id);
        return S_OK;
    }
    // Zoom and canvas are in place before the page-load handler hears Started.
    apply_zoom(state, start.url);
    apply_canvas(state, start.url);
    if (verdict.report_started) {
        // The flag belongs to the document before; on_navigation_completed sets it again once the
        // result of this one is known.
        state.document_served = false;
        if (state.events.page_load) state.events.page_load(PageLoadEvent::Started, start.url);
    }
    return S_OK;
}

// Ends what on_navigation_starting began, with the same navigation id linking the two. A failed
// load that wasn't refused there still leads to a Finished report.
HRESULT on_navigation_completed(ViewState& state, ICoreWebView2* view,
                                ICoreWebView2NavigationCompletedEventArgs* args) {
    UINT64 id = 0;
    args->get_NavigationId(&id);
    // erase returns 1 for an id noted as cancelled and 0 otherwise. This has to come first: a
    // refused navigation must not change document_served, count as a failed load or be reported as
    // Finished. It also keeps the set from growing.
    if (state.cancelled.erase(id)) return S_OK;
    BOOL success = FALSE;
    args->get_IsSuccess(&success);
    // The status stays 0 on a runtime without the second interface, and document_served then stays
    // false, as it asks for 200.
    int status = 0;
    ComPtr<ICoreWebView2NavigationCompletedEventArgs2> detailed;
    if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2NavigationCompletedEventArgs2,
                                       reinterpret_cast<void**>(detailed.GetAddressOf()))) && detailed)
        detailed->get_HttpStatusCode(&status);
    // The arguments carry no address, so it is read from the view, which by now names the document
    // it ended on.
    TaskString source;
    view->get_Source(source.out());
    const std::string url = source.utf8();
    // All three must hold: a local page with 200 counts as served, a local page with 404 doesn't,
    // and neither does a remote page with 200.
    state.document_served = success && status == 200 && classify_origin(url) == OriginClass::Local;
    if (!success) {
        COREWEBVIEW2_WEB_ERROR_STATUS error = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        args->get_WebErrorStatus(&error);
        // A cancelled operation, such as a load overtaken by another navigation, is no failure to
        // tell the window about. It still goes on to the Finished report below.
        if (error != COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) {
            ORLUNE_LOG(Warn, kTarget, "window {}: loading {} failed: web error {}", state.label, url,
                       static_cast<int>(error));
            if (state.events.load_failed)
                (void)state.events.load_failed(url, load_failure_of_web_error(static_cast<int>(error)));
        }
    }
    // The zoom is settled again with the final address, since it may differ from the one the
    // navigation started with. It comes before the report, so the handler finds the page at its
    // zoom.
    apply_zoom(state, url);
    if (state.events.page_load) state.events.page_load(PageLoadEvent::Finished, url);
    return S_OK;
}

/// Whether a new-window request came from the view's top document: the runtime names the frame
/// that asked (where it is recent enough to; otherwise it counts as a frame's).
bool from_top_document(ICoreWebView2NewWindowRequestedEventArgs* args) {
    // The answer takes three steps, from the arguments to the frame's information to its kind.
    // Where one of them is missing or fails, the request counts as a frame's, which is the
    // stricter answer.
    ComPtr<ICoreWebView2NewWindowRequestedEventArgs3> args3;
    if (FAILED(args->QueryInterface(IID_ICoreWebView2NewWindowRequestedEventArgs3,
                                    reinterpret_cast<void**>(args3.GetAddressOf()))) || !args3)
        return false;
    ComPtr<ICoreWebView2FrameInfo> frame;
    if (FAILED(args3->get_OriginalSourceFrameInfo(frame.GetAddressOf())) || !frame) return false;
    ComPtr<ICoreWebView2FrameInfo2> frame2;
    if (FAILED(frame->QueryInterface(IID_ICoreWebView2FrameInfo2, reinterpret_cast<void**>(frame2.GetAddressOf()))) ||
        !frame2)
        return false;
    COREWEBVIEW2_FRAME_KIND kind = COREWEBVIEW2_FRAME_KIND_UNKNOWN;
    return SUCCEEDED(frame2->get_FrameKind(&kind)) && kind == COREWEBVIEW2_FRAME_KIND_MAIN_FRAME;
}

// Needs no view state: the request is handed on with its address and two flags, and the view
// itself doesn't change.
HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    TaskString uri;
    args->get_Uri(uri.out());
    BOOL user = FALSE;
    args->get_IsUserInitiated(&user);
    args->put_Handled(TRUE); // no new view: window.open() returns null in the page
    // The second flag is true only for a user's action in the top document, and the frame is
    // looked up only after a user's action. A click in the top document gives {true, true}, one in
    // a frame {true, false}, and a script on its own {false, false}.
    open_new_window_request(uri.utf8(), {user != FALSE, user != FALSE && from_top_document(args)});
    return S_OK;
}

/// Credentials: the window decides by the server's origin; a refusal cancels the request.
HRESULT on_authentication(ViewState& state, ICoreWebView2BasicAuthenticationRequestedEventArgs* args) {
    // Without a handler the request isn't cancelled, so the runtime goes on with its own dialog.
    if (!state.events.authentication) return S_OK;
    TaskString uri;
    args->get_Uri(uri.out());
    const std::string origin = authentication_origin(uri.utf8());
    bool allowed = false;
    try {
        // An address that yields no origin is refused without asking the handler, as there would
        // be nothing to decide by.
        allowed = !origin.empty() && state.events.authentication(origin);
    } catch (...) {
        // A handler that throws counts as a refusal, and its exception doesn't leave through the
        // COM callback.
        allowed = false;
    }
    if (allowed) return S_OK; // the engine's own dialog
    ORLUNE_LOG(Info, kTarget, "window {}: credentials asked for by {} refused", state.label,
               origin.empty() ? "an unknown server" : origin);
    args->put_Cancel(TRUE);
    return S_OK;
}

/// The page's renderer or the whole runtime went. The environment is forgotten even when this
/// window is gone already: the next view needs a new one.
HRESULT on_process_failed(const std::weak_ptr<ViewState>& weak, ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    args->get_ProcessFailedKind(&kind);
    // Stays -1 when the runtime can't give a reason, so that process_failure_of and the log can
    // tell this from a reason given.
    int reason = -1;
    ComPtr<ICoreWebView2ProcessFailedEventArgs2> detailed;
    if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2ProcessFailedEventArgs2,
                                       reinterpret_cast<void**>(detailed.GetAddressOf())))) {
        COREWEBVIEW2_PROCESS_FAILED_REASON given = COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED;
        if (SUCCEEDED(detailed->get_Reason(&given))) reason = static_cast<int>(given);
    }
    const auto failure = process_failure_of(static_cast<int>(kind), reason);
    // This must stay ahead of the lock below, which returns when the window is gone. failure is an
    // optional: an empty one compares unequal to EngineGone, so the end of a helper process keeps
    // the environment.
    if (failure == WebProcessFailure::EngineGone) forget_environment();
    auto state = weak.lock();
    if (!state) return S_OK;
    // An empty result means that the page can go on: it is logged, and the window's process_failed
    // handler isn't called.
    if (!failure) {
        ORLUNE_LOG(Warn, kTarget, "window {}: a helper process of the runtime ended (kind {}, reason {})",
                   state->label, static_cast<int>(kind), reason);
        return S_OK;
    }
    if (state->events.process_failed) state->events.process_failed(*failure);
    return S_OK;
}

} // namespace

// state.view must exist before this call. For each event added with success one remover goes into
// state.removers; one that fails to register leaves none, so there is nothing to undo for it.
void connect_navigation(const std::shared_ptr<ViewState>& shared) {
    ViewState& state = *shared;
    std::weak_ptr<ViewState> weak = shared;
    ICoreWebView2* view = state.view.Get();
    // Shared by the registrations below. Each remover captures the token by value, before the next
    // add call writes a new one.
    EventRegistrationToken token{};

    auto starting = make_callback<NavigationStarting>(
        [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            auto state = weak.lock();
            return state ? on_navigation_starting(*state, args) : S_OK;
        });
    if (SUCCEEDED(view->add_NavigationStarting(starting.Get(), &token)))
        state.removers.push_back([view = state.view, token] { view->remove_NavigationStarting(token); });

    // The sender is passed on because the completed handler reads the final address from it.
    auto completed = make_callback<NavigationCompleted>(
        [weak](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
            auto state = weak.lock();
            return state ? on_navigation_completed(*state, sender, args) : S_OK;
        });
    if (SUCCEEDED(view->add_NavigationCompleted(completed.Get(), &token)))
        state.removers.push_back([view = state.view, token] { view->remove_NavigationCompleted(token); });

    auto loading = make_callback<ContentLoading>(
        [weak](ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
            auto state = weak.lock();
            // The state may be gone while the runtime still delivers events; nothing is left to
            // update then.
            if (!state) return S_OK;
            ++state->document; // a new document: answers to the one before are not for it
            TaskString source;
            sender->get_Source(source.out());
            // The address comes from the view here, as these arguments don't carry it. For a plain
            // load the canvas is already right and the call returns early.
            apply_canvas(*state, source.utf8());
            return S_OK;
        });
    if (SUCCEEDED(view->add_ContentLoading(loading.Get(), &token)))
        state.removers.push_back([view = state.view, token] { view->remove_ContentLoading(token); });


    // Captures nothing, so the answer is the same after the state has gone, and the runtime opens
    // no window of its own in its place.
    auto new_window = make_callback<NewWindowRequested>(
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT { return on_new_window(args); });
    if (SUCCEEDED(view->add_NewWindowRequested(new_window.Get(), &token)))
        state.removers.push_back([view = state.view, token] { view->remove_NewWindowRequested(token); });

    ComPtr<ICoreWebView2_10> view10;
    // On a runtime without this interface no handler is added, and the window's authentication
    // handler isn't asked.
    if (SUCCEEDED(query(state.view, IID_ICoreWebView2_10, view10))) {
        auto authentication = make_callback<Authentication>(
            [weak](ICoreWebView2*, ICoreWebView2BasicAuthenticationRequestedEventArgs* args) -> HRESULT {
                auto state = weak.lock();
                return state ? on_authentication(*state, args) : S_OK;
            });
        if (SUCCEEDED(view10->add_BasicAuthenticationRequested(authentication.Get(), &token)))
            state.removers.push_back([view10, token] { view10->remove_BasicAuthenticationRequested(token); });
    }

    // Passes the weak pointer on without locking it, unlike the handlers above, because
    // on_process_failed has work to do even when the state is gone.
    auto failed = make_callback<ProcessFailed>(
        [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
            return on_process_failed(weak, args);
        });
    if (SUCCEEDED(view->add_ProcessFailed(failed.Get(), &token)))
        state.removers.push_back([view = state.view, token] { view->remove_ProcessFailed(token); });

    // Other programs' schemes reach the system only through the navigation hook's decision
    // (top level) and never from a frame: the engine's own prompt for them is refused.
    ComPtr<ICoreWebView2_18> view18;
    if (SUCCEEDED(query(state.view, IID_ICoreWebView2_18, view18))) {
        auto external = make_callback<ExternalScheme>(
            [](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) -> HRESULT {
                // The cancel depends on no state, so it holds for each such request, whichever
                // frame it came from.
                args->put_Cancel(TRUE);
                return S_OK;
            });
        if (SUCCEEDED(view18->add_LaunchingExternalUriScheme(external.Get(), &token)))
            state.removers.push_back([view18, token] { view18->remove_LaunchingExternalUriScheme(token); });
    }
}

} // namespace orlune::shell::win32::webview2
