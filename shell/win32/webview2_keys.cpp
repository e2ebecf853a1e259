// SPDX-License-Identifier: MIT
// The browsing keys (the runtime's accelerator keys, decided by webview2_browsing.h), the zoom
// per page with Ctrl+wheel, and the runtime's context menu without what makes no sense here.
#include <cmath>

#include "shell/win32/webview2_browsing.h"
#include "shell/win32/webview2_view.h"

namespace orlune::shell::win32::webview2 {

namespace {

using AcceleratorKey =
    Callback<ICoreWebView2AcceleratorKeyPressedEventHandler, IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
             ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs*>;
using ZoomChanged = Callback<ICoreWebView2ZoomFactorChangedEventHandler, IID_ICoreWebView2ZoomFactorChangedEventHandler,
                             ICoreWebView2Controller*, IUnknown*>;
using ContextMenu =
    Callback<ICoreWebView2ContextMenuRequestedEventHandler, IID_ICoreWebView2ContextMenuRequestedEventHandler,
             ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs*>;

// The factor is recorded before the controller gets it, so a ZoomFactorChanged event that follows
// from this call finds no difference in on_zoom_changed and ends there. With the order turned
// round, the shell's own change could be taken for the user's wheel.
void show_zoom(ViewState& state, double zoom) {
    state.shown_zoom = zoom;
    if (state.controller) state.controller->put_ZoomFactor(zoom);
}

// Two values are kept apart: state.zoom is the window's chosen zoom, shown_zoom the factor last
// given to the controller. They differ while a page that may not be zoomed shows at the default.
void change_zoom(ViewState& state, double zoom) {
    show_zoom(state, zoom);
    // The factor is shown in either case, but the window's handler hears of it just when the
    // window's zoom really moves. A reset at the default zoom therefore reports nothing.
    if (std::abs(state.zoom - zoom) < 1e-6) return;
    state.zoom = zoom;
    ORLUNE_LOG(Debug, kTarget, "window {}: zoom {}%", state.label, zoom_percent(zoom));
    if (state.events.zoom_changed) state.events.zoom_changed(zoom);
}

// Zoom steps start from state.zoom, the window's value, and not from the factor the controller
// shows. The caller has already settled that the action applies to this page.
void perform(ViewState& state, BrowsingAction action) {
    switch (action) {
    case BrowsingAction::ZoomIn: return change_zoom(state, zoom_in(state.zoom));
    case BrowsingAction::ZoomOut: return change_zoom(state, zoom_out(state.zoom));
    case BrowsingAction::ZoomReset: return change_zoom(state, kDefaultZoom);
    case BrowsingAction::Print: {
        ORLUNE_LOG(Debug, kTarget, "window {}: print dialog", state.label);
        ComPtr<ICoreWebView2_16> printing;
        if (SUCCEEDED(query(state.view, IID_ICoreWebView2_16, printing)))
            printing->ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND_SYSTEM);
        else
            state.view->ExecuteScript(L"window.print()", nullptr); // older runtimes: their own dialog
        return;
    }
    default: return; // the runtime's
    }
}

HRESULT on_accelerator_key(ViewState& state, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
    // Starting as a key-up means that a kind that can't be read ends at the check below, with the
    // key left to the runtime.
    COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
    args->get_KeyEventKind(&kind);
    // Keys pressed while Alt is held arrive as system key-downs, so both kinds have to pass for
    // Alt combinations to be decided.
    if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN)
        return S_OK;
    UINT key = 0;
    args->get_VirtualKey(&key);
    // The high bit of GetKeyState tells whether the key is down; the low bit is a toggle state and
    // must not count.
    const KeyModifiers modifiers{(GetKeyState(VK_CONTROL) & 0x8000) != 0, (GetKeyState(VK_SHIFT) & 0x8000) != 0,
                                 (GetKeyState(VK_MENU) & 0x8000) != 0};
    const std::string address = view_address(state);
    // The decision asks browsing_allowed with the address read above, so the same key can have a
    // different outcome from one page to the next.
    const KeyDecision decision =
        decide_key(key, modifiers, state.settings.developer_tools,
                   [&state, &address](BrowsingAction action) { return browsing_allowed(state, action, address); });
    switch (decision.outcome) {
    case KeyOutcome::Runtime: break;
    // Handled stays unset here, so the page still receives the key while the runtime's own action
    // for it is switched off. A runtime without this interface treats the key as in the Runtime
    // case.
    case KeyOutcome::PageOnly: {
        ComPtr<ICoreWebView2AcceleratorKeyPressedEventArgs2> per_key;
        if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2AcceleratorKeyPressedEventArgs2,
                                           reinterpret_cast<void**>(per_key.GetAddressOf()))) && per_key)
            per_key->put_IsBrowserAcceleratorKeyEnabled(FALSE);
        break;
    }
    // This outcome and Shell dereference decision.action, so decide_key must supply an action with
    // both of them.
    case KeyOutcome::Swallowed:
        args->put_Handled(TRUE);
        ORLUNE_LOG(Debug, kTarget, "window {}: {} not for this page", state.label, action_name(*decision.action));
        break;
    case KeyOutcome::Shell:
        args->put_Handled(TRUE);
        perform(state, *decision.action);
        break;
    }
    return S_OK;
}

/// Ctrl+wheel is the runtime's: its new factor becomes the window's zoom where zooming applies,
/// and is put back elsewhere.
HRESULT on_zoom_changed(ViewState& state) {
    // With shown_zoom at 1.0, a wheel step to 1.1 differs by 0.1 and goes on. If allowed, 1.1
    // becomes both shown_zoom and state.zoom; if not, 1.0 is put back and the event from that ends
    // at the comparison.
    double factor = state.shown_zoom;
    if (!state.controller || FAILED(state.controller->get_ZoomFactor(&factor))) return S_OK;
    if (std::abs(factor - state.shown_zoom) < 1e-6) return S_OK; // the shell's own
    if (browsing_allowed(state, BrowsingAction::ZoomIn, view_address(state)) && is_valid_zoom(factor))
        change_zoom(state, factor);
    else
        show_zoom(state, state.shown_zoom);
    return S_OK;
}

/// The runtime's context menu without the entries that make no sense here
/// (keep_context_menu_item), and without separators left at an end or side by side.
HRESULT on_context_menu(const ViewState& state, ICoreWebView2ContextMenuRequestedEventArgs* args) {
    ComPtr<ICoreWebView2ContextMenuItemCollection> items;
    if (FAILED(args->get_MenuItems(&items)) || !items) return S_OK;
    UINT32 count = 0;
    items->get_Count(&count);
    // Removal shifts the later entries down, so the walk goes from the back. With three entries i
    // runs 2, 1, 0, and removing entry 2 leaves 0 and 1 where they were. A count of zero skips the
    // loop.
    for (UINT32 i = count; i-- > 0;) {
        ComPtr<ICoreWebView2ContextMenuItem> item;
        if (FAILED(items->GetValueAtIndex(i, &item)) || !item) continue;
        TaskString name;
        item->get_Name(name.out());
        if (!keep_context_menu_item(name.utf8(), state.settings.developer_tools)) items->RemoveValueAtIndex(i);
    }
    // The entries removed above have changed the count, and separators can only be judged on what
    // remains.
    items->get_Count(&count);
    std::vector<bool> separators(count, false);
    for (UINT32 i = 0; i < count; ++i) {
        ComPtr<ICoreWebView2ContextMenuItem> item;
        // An entry that can't be read counts as a command, so separators on its two sides are not
        // taken for neighbours.
        COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
        if (SUCCEEDED(items->GetValueAtIndex(i, &item)) && item) item->get_Kind(&kind);
        separators[i] = kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR;
    }
    const std::vector<std::size_t> extra = separators_to_remove(separators);
    // Removed from the highest index down, so that the indexes still to come stay right; this
    // relies on separators_to_remove returning them in ascending order.
    for (auto it = extra.rbegin(); it != extra.rend(); ++it) items->RemoveValueAtIndex(static_cast<UINT32>(*it));
    return S_OK;
}

} // namespace

// A window without a browsing handler allows no action. An exception counts as a refusal and is
// stopped here, since the callers run inside COM callbacks.
bool browsing_allowed(const ViewState& state, BrowsingAction action, std::string_view address) {
    if (!state.events.browsing) return false;
    try {
        return state.events.browsing(action, address);
    } catch (...) {
        ORLUNE_LOG(Error, kTarget, "window {}: the browsing handler threw; {} not done", state.label,
                   action_name(action));
        return false;
    }
}

/// The page at `address` shows at the window's zoom where zooming applies, else at 100 %. The
/// factor the shell sets is the runtime's zoom for every later page, so it is set for each.
void apply_zoom(ViewState& state, std::string_view address) {
    if (!state.settings.browsing_keys) return;
    // ZoomIn stands for zooming as a whole. With the window at 1.5, a page that refuses it shows
    // at kDefaultZoom while state.zoom stays 1.5, so the next page that allows zooming gets 1.5
    // back.
    const double zoom = browsing_allowed(state, BrowsingAction::ZoomIn, address) ? state.zoom : kDefaultZoom;
    if (std::abs(state.shown_zoom - zoom) > 1e-6) show_zoom(state, zoom);
}

// The handlers hold the state weakly, so a registration doesn't keep it alive, and an event after
// its end returns S_OK untouched. state.view must be set before this call, and with browsing_keys
// state.controller too.
void connect_browsing(const std::shared_ptr<ViewState>& shared) {
    ViewState& state = *shared;
    std::weak_ptr<ViewState> weak = shared;
    // One token variable serves all registrations: each remover copies its value before the next
    // add call overwrites it.
    EventRegistrationToken token{};

    ComPtr<ICoreWebView2_11> view11;
    // The menu is trimmed whether or not browsing_keys is set; a runtime without this interface
    // keeps its full menu.
    if (SUCCEEDED(query(state.view, IID_ICoreWebView2_11, view11))) {
        auto menu = make_callback<ContextMenu>(
            [weak](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) -> HRESULT {
                auto state = weak.lock();
                return state ? on_context_menu(*state, args) : S_OK;
            });
        if (SUCCEEDED(view11->add_ContextMenuRequested(menu.Get(), &token)))
            state.removers.push_back([view11, token] { view11->remove_ContextMenuRequested(token); });
    }
    if (state.settings.browsing_keys) {
        ComPtr<ICoreWebView2Controller> controller = state.controller;
        auto key = make_callback<AcceleratorKey>(
            [weak](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) -> HRESULT {
                auto state = weak.lock();
                return state ? on_accelerator_key(*state, args) : S_OK;
            });
        if (SUCCEEDED(controller->add_AcceleratorKeyPressed(key.Get(), &token)))
            state.removers.push_back([controller, token] { controller->remove_AcceleratorKeyPressed(token); });
        auto zoom = make_callback<ZoomChanged>([weak](ICoreWebView2Controller*, IUnknown*) -> HRESULT {
            auto state = weak.lock();
            return state ? on_zoom_changed(*state) : S_OK;
        });
        if (SUCCEEDED(controller->add_ZoomFactorChanged(zoom.Get(), &token)))
            state.removers.push_back([controller, token] { controller->remove_ZoomFactorChanged(token); });
    }
}

} // namespace orlune::shell::win32::webview2
