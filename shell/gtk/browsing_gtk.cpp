// SPDX-License-Identifier: MIT
// The browsing keys of a window (shell/browsing.h) on WebKitGTK, which gives a web view none of
// them by itself: reload, back and forward (keys and the mouse's side buttons), zoom (keys and
// Ctrl+wheel), the print dialog, and a find bar of our own. Also the web views' context menu,
// trimmed to what makes sense in a window of its own.
//
// The keys are taken at the window, before the web view sees them: a page cannot take them
// over. Every action is first put to the window's BrowsingHandler with the page's address.
#include <cmath>
#include <string>

#include <gtk/gtk.h>

#include "base/log.h"
#include "shell/gtk/core.h"

namespace orlune::shell {

// Turns a window's keys, side buttons and Ctrl+wheel into browsing actions, runs its find bar and
// trims its context menu. connect_browsing creates this state and connects the handlers; keys and
// buttons go through perform, while the wheel checks permission itself and goes straight to
// set_zoom. Find results come back later as signals from the view's find controller and end up in
// the bar's label. The handlers get the WindowState as their data and reach this struct through
// it, so the deleter disconnects the find bar's handlers before it frees the struct.
struct BrowsingState {
    WindowState* owner = nullptr;
    BrowsingOptions options;
    double zoom = kDefaultZoom;
    double wheel = 0; // smooth-scrolling deltas not yet a whole notch
    GtkWidget* find_bar = nullptr;
    GtkWidget* find_entry = nullptr;
    GtkWidget* find_count = nullptr;
    GtkWidget* find_previous = nullptr;
    GtkWidget* find_next = nullptr;
    GtkWidget* find_close = nullptr;
    WebKitFindController* find = nullptr; // the view's
};

namespace {

constexpr std::string_view kTarget = "orlune_shell::browsing";
// Counting and searching share these options, so the number in the bar is counted by the same
// rules as the matches the user steps through.
constexpr guint kFindOptions =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

// A view that has no address yet gives an empty string, and the handler is asked about that like
// any other address.
std::string page_address(const WindowState& state) {
    const char* uri = webkit_web_view_get_uri(state.view);
    return uri ? uri : "";
}

// Asks the window's handler whether an action may happen at an address. Without a handler
// everything is allowed; a handler that throws counts as a refusal. The exception must stop here,
// because the GTK callbacks that lead here are noexcept and would end the program. The caller must
// know that state.browsing is set.
bool allowed(WindowState& state, BrowsingAction action, std::string_view address) {
    const BrowsingOptions& options = state.browsing->options;
    if (!options.allow)
        return true;
    try {
        return options.allow(action, address);
    } catch (...) {
        ORLUNE_LOG(Error, kTarget, "window {}: the browsing handler threw; {} not done",
                   state.label, action_name(action));
        return false;
    }
}

/// The zoom the page at `address` shows at: the window's where zooming applies, else 100 %.
void apply_zoom(WindowState& state, std::string_view address) {
    // ZoomIn stands for zooming as a whole here. The stored zoom is not touched when the page
    // refuses it: a window at 1.5 shows such a page at kDefaultZoom and is back at 1.5 on the next
    // page that allows zooming.
    const double zoom =
        allowed(state, BrowsingAction::ZoomIn, address) ? state.browsing->zoom : kDefaultZoom;
    // Zoom levels are floating-point numbers, so they are compared with a small tolerance and the
    // view is left alone when it already shows the right level.
    if (std::abs(webkit_web_view_get_zoom_level(state.view) - zoom) > 1e-6)
        webkit_web_view_set_zoom_level(state.view, zoom);
}

// Changes the window's zoom, the view and then the listener, in that order. It does not ask for
// permission; perform and on_scroll have done so before they call it. A value equal to the current
// one ends it early, so zoom_changed hears of real changes only, and on_scroll may call it with
// nothing to do.
void set_zoom(WindowState& state, double zoom) {
    BrowsingState& browsing = *state.browsing;
    if (std::abs(browsing.zoom - zoom) < 1e-6)
        return;
    browsing.zoom = zoom;
    webkit_web_view_set_zoom_level(state.view, zoom);
    ORLUNE_LOG(Debug, kTarget, "window {}: zoom {}%", state.label, zoom_percent(zoom));
    if (browsing.options.zoom_changed) {
        try {
            // The new zoom is already stored and shown at this point, so it stands even when the
            // listener throws.
            browsing.options.zoom_changed(zoom);
        } catch (...) {
            ORLUNE_LOG(Error, kTarget, "window {}: the zoom handler threw; ignored", state.label);
        }
    }
}

// ---- the find bar --------------------------------------------------------------------------

void show_count(WindowState& state, guint matches) {
    BrowsingState& browsing = *state.browsing;
    const std::string text = matches == 0   ? "No matches"
                             : matches == 1 ? "1 match"
                                            : std::to_string(matches) + " matches";
    gtk_label_set_text(GTK_LABEL(browsing.find_count), text.c_str());
    ORLUNE_LOG(Debug, kTarget, "window {}: find matched {}", state.label, matches);
}

// Starts a search for the entry's text; it runs when the text changes and again when the bar
// opens. Nothing is returned here: the count arrives in show_count through "counted-matches", and
// a miss through "failed-to-find-text".
void search(WindowState& state) {
    BrowsingState& browsing = *state.browsing;
    const char* text = gtk_entry_get_text(GTK_ENTRY(browsing.find_entry));
    // An emptied entry ends the search, which takes the highlights off the page, and clears the
    // label so that no old count stays beside an empty field.
    if (!text || !*text) {
        webkit_find_controller_search_finish(browsing.find);
        gtk_label_set_text(GTK_LABEL(browsing.find_count), "");
        return;
    }
    webkit_find_controller_count_matches(browsing.find, text, kFindOptions, G_MAXUINT);
    webkit_find_controller_search(browsing.find, text, kFindOptions, G_MAXUINT);
}

// Also works when the bar is already open: the key then brings the focus back to the entry and
// selects its text.
void open_find_bar(WindowState& state) {
    BrowsingState& browsing = *state.browsing;
    gtk_widget_show(browsing.find_bar);
    gtk_widget_grab_focus(browsing.find_entry);
    gtk_editable_select_region(GTK_EDITABLE(browsing.find_entry), 0, -1);
    ORLUNE_LOG(Debug, kTarget, "window {}: find bar opened", state.label);
    // Closing the bar ended the search but left the text in the entry. Showing it again does not
    // change that text, so "search-changed" would not fire and the search has to be started by
    // hand.
    search(state);
}

void close_find_bar(WindowState& state) {
    BrowsingState& browsing = *state.browsing;
    // on_load_changed calls this for pages that refuse Find, whether or not the bar is open.
    // Without this check, such a load would pull the keyboard focus to the view.
    if (!gtk_widget_get_visible(browsing.find_bar))
        return;
    webkit_find_controller_search_finish(browsing.find);
    gtk_widget_hide(browsing.find_bar);
    // The entry that had the focus is now hidden, so the keys go back to the page.
    gtk_widget_grab_focus(GTK_WIDGET(state.view));
    ORLUNE_LOG(Debug, kTarget, "window {}: find bar closed", state.label);
}

GtkWidget* icon_button(const char* icon, const char* tooltip) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(button, tooltip);
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    // A click on the button leaves the keyboard focus in the entry, so the user can go on typing
    // or press Enter.
    gtk_widget_set_can_focus(button, FALSE);
    return button;
}

constexpr char kFindBarCss[] =
    ".orlune-find-bar { background-color: #ffffff; border: 1px solid #c8c8c8; border-top: none;"
    " border-radius: 0 0 6px 6px; padding: 4px 6px; box-shadow: 0 2px 6px rgba(0,0,0,0.18); }"
    ".orlune-find-bar label { color: #555555; margin: 0 6px; min-width: 80px; }";

/// The view goes into an overlay that also holds the find bar, top right, hidden until Ctrl+F.
void build_find_bar(WindowState& state) {
    BrowsingState& browsing = *state.browsing;
    GtkWidget* view = GTK_WIDGET(state.view);
    // Removing the view from the window drops the container's reference, which may be the last.
    // This one keeps the view alive until the overlay holds its own.
    g_object_ref(view);
    // The view must be the window's direct child here. A GtkWindow holds a single child, so the
    // view has to leave before the overlay can be added below.
    gtk_container_remove(GTK_CONTAINER(state.window), view);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), view);
    g_object_unref(view);

    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    gtk_widget_set_halign(bar, GTK_ALIGN_END);
    gtk_widget_set_valign(bar, GTK_ALIGN_START);
    gtk_widget_set_margin_end(bar, 16);
    GtkStyleContext* style = gtk_widget_get_style_context(bar);
    gtk_style_context_add_class(style, "orlune-find-bar");
    GtkCssProvider* provider = gtk_css_provider_new();
    // The style sheet applies to the whole screen, hence the class name in its selectors. If it
    // fails to load, the bar works unstyled.
    if (gtk_css_provider_load_from_data(provider, kFindBarCss, -1, nullptr))
        gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(bar),
                                                  GTK_STYLE_PROVIDER(provider),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);

    browsing.find_entry = gtk_search_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(browsing.find_entry), 24);
    gtk_entry_set_placeholder_text(GTK_ENTRY(browsing.find_entry), "Find in page");
    browsing.find_count = gtk_label_new("");
    browsing.find_previous = icon_button("go-up-symbolic", "Previous match (Shift+Enter)");
    browsing.find_next = icon_button("go-down-symbolic", "Next match (Enter)");
    browsing.find_close = icon_button("window-close-symbolic", "Close (Esc)");
    gtk_box_pack_start(GTK_BOX(bar), browsing.find_entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(bar), browsing.find_count, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(bar), browsing.find_previous, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(bar), browsing.find_next, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(bar), browsing.find_close, FALSE, FALSE, 0);
    // The order matters. The children are made visible first, since show_all does nothing on a
    // widget once no_show_all is set. After that a show_all on the window cannot reveal the bar.
    // Only the bar itself is hidden, so a plain gtk_widget_show in open_find_bar brings back all
    // of it.
    gtk_widget_show_all(bar);
    gtk_widget_set_no_show_all(bar, TRUE);
    gtk_widget_hide(bar);
    browsing.find_bar = bar;
    // As an overlay child the bar lies on top of the page, so opening and closing it does not
    // resize the view.
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), bar);
    gtk_container_add(GTK_CONTAINER(state.window), overlay);
    gtk_widget_show(overlay);

    // The controller belongs to the view; no reference is taken, so none is released in the
    // deleter.
    browsing.find = webkit_web_view_get_find_controller(state.view);
    // This same pointer is the data of the handlers below and is also stored as the owner.
    // BrowsingStateDeleter finds the handlers by it, so a new handler on these objects needs the
    // same data to be disconnected there.
    WindowState* data = &state;
    g_signal_connect(browsing.find_entry, "search-changed",
                     G_CALLBACK(+[](GtkSearchEntry*, gpointer d) noexcept {
                         search(*static_cast<WindowState*>(d));
                     }),
                     data);
    // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast. One
    // function serves several signals because each passes just the sender and the data.
    auto next = +[](GtkWidget*, gpointer d) noexcept {
        auto& ws = *static_cast<WindowState*>(d);
        webkit_find_controller_search_next(ws.browsing->find);
    };
    auto previous = +[](GtkWidget*, gpointer d) noexcept {
        auto& ws = *static_cast<WindowState*>(d);
        webkit_find_controller_search_previous(ws.browsing->find);
    };
    g_signal_connect(browsing.find_entry, "activate", G_CALLBACK(next), data);
    g_signal_connect(browsing.find_entry, "next-match", G_CALLBACK(next), data);
    g_signal_connect(browsing.find_entry, "previous-match", G_CALLBACK(previous), data);
    g_signal_connect(browsing.find_next, "clicked", G_CALLBACK(next), data);
    g_signal_connect(browsing.find_previous, "clicked", G_CALLBACK(previous), data);
    auto close = +[](GtkWidget*, gpointer d) noexcept {
        close_find_bar(*static_cast<WindowState*>(d));
    };
    g_signal_connect(browsing.find_close, "clicked", G_CALLBACK(close), data);
    g_signal_connect(browsing.find_entry, "stop-search", G_CALLBACK(close), data);
    g_signal_connect(
        browsing.find_entry, "key-press-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer d) noexcept -> gboolean {
            auto& ws = *static_cast<WindowState*>(d);
            // Shift+Enter is handled here and goes backwards. Plain Enter returns FALSE, reaches
            // the entry itself and comes back as "activate", which goes to the next match.
            const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
            if (enter && (event->state & GDK_SHIFT_MASK)) {
                webkit_find_controller_search_previous(ws.browsing->find);
                return TRUE;
            }
            return FALSE;
        }),
        data);
    g_signal_connect(browsing.find, "counted-matches",
                     G_CALLBACK(+[](WebKitFindController*, guint n, gpointer d) noexcept {
                         show_count(*static_cast<WindowState*>(d), n);
                     }),
                     data);
    g_signal_connect(browsing.find, "failed-to-find-text",
                     G_CALLBACK(+[](WebKitFindController*, gpointer d) noexcept {
                         auto& ws = *static_cast<WindowState*>(d);
                         gtk_label_set_text(GTK_LABEL(ws.browsing->find_count), "No matches");
                     }),
                     data);
}

// ---- the actions ---------------------------------------------------------------------------

void go_in_history(WindowState& state, BrowsingAction action) {
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(state.view);
    // Anything other than Back is taken as Forward, so callers must pass one of these two.
    WebKitBackForwardListItem* item = action == BrowsingAction::Back
                                          ? webkit_back_forward_list_get_back_item(list)
                                          : webkit_back_forward_list_get_forward_item(list);
    // There is no item at either end of the history; the action then does nothing.
    if (!item)
        return;
    const char* uri = webkit_back_forward_list_item_get_uri(item);
    // The handler judges the page that would be shown, not the current one. Going to this very
    // item afterwards makes sure that the page loaded is the page that was asked about.
    if (!uri || !allowed(state, action, uri)) {
        ORLUNE_LOG(Debug, kTarget, "window {}: {} not to that page", state.label,
                   action_name(action));
        return;
    }
    ORLUNE_LOG(Debug, kTarget, "window {}: {}", state.label, action_name(action));
    webkit_web_view_go_to_back_forward_list_item(state.view, item);
}

void print_page(WindowState& state) {
    // The dialog runs a loop of its own: it starts once the key's handler has returned.
    AppCore* core = state.core;
    (void)core->post([core, label = state.label] {
        // The window may have closed between the key press and this task, so the task carries the
        // label and looks the window up again instead of keeping a reference to its state.
        WindowState* found = find_window(*core, label);
        if (!found)
            return;
        WebKitPrintOperation* operation = webkit_print_operation_new(found->view);
        ORLUNE_LOG(Debug, kTarget, "window {}: print dialog", label);
        // This returns when the dialog is done. Its loop handles other events meanwhile, including
        // the closing of windows, so found is not used after this call.
        webkit_print_operation_run_dialog(operation, found->window);
        g_object_unref(operation);
    });
}

// The common path for keys and mouse buttons: ask the handler, then act. A refusal is only logged,
// and the callers still treat the event as handled.
void perform(WindowState& state, BrowsingAction action) {
    // These two leave before the check below because go_in_history asks about the destination
    // instead of the current page.
    if (action == BrowsingAction::Back || action == BrowsingAction::Forward)
        return go_in_history(state, action);
    if (!allowed(state, action, page_address(state))) {
        ORLUNE_LOG(Debug, kTarget, "window {}: {} not for this page", state.label,
                   action_name(action));
        return;
    }
    switch (action) {
    case BrowsingAction::Reload:
        ORLUNE_LOG(Debug, kTarget, "window {}: reload", state.label);
        webkit_web_view_reload(state.view);
        break;
    case BrowsingAction::ReloadBypassingCache:
        ORLUNE_LOG(Debug, kTarget, "window {}: reload bypassing the cache", state.label);
        webkit_web_view_reload_bypass_cache(state.view);
        break;
    case BrowsingAction::ZoomIn:
        set_zoom(state, zoom_in(state.browsing->zoom));
        break;
    case BrowsingAction::ZoomOut:
        set_zoom(state, zoom_out(state.browsing->zoom));
        break;
    case BrowsingAction::ZoomReset:
        set_zoom(state, kDefaultZoom);
        break;
    case BrowsingAction::Print:
        print_page(state);
        break;
    case BrowsingAction::Find:
        open_find_bar(state);
        break;
    // Already handled at the top. They are listed so that the switch names its actions without a
    // default, which lets a compiler point out a newly added one.
    case BrowsingAction::Back:
    case BrowsingAction::Forward:
        break;
    }
}

std::optional<BrowsingKey> browsing_key(guint keyval) {
    // With Shift or Caps Lock the key arrives as a capital letter, such as R; lowering it lets one
    // case cover both.
    switch (gdk_keyval_to_lower(keyval)) {
    case GDK_KEY_F5:
        return BrowsingKey::F5;
    case GDK_KEY_r:
        return BrowsingKey::R;
    case GDK_KEY_p:
        return BrowsingKey::P;
    case GDK_KEY_f:
        return BrowsingKey::F;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
        return BrowsingKey::Left;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
        return BrowsingKey::Right;
    // On many layouts plus is Shift and the equals key, so accepting both lets Ctrl and that key
    // zoom in with or without Shift. The underscore does the same for minus.
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
        return BrowsingKey::Plus;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
        return BrowsingKey::Minus;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    // The keypad's 0 sends this when Num Lock is off.
    case GDK_KEY_KP_Insert:
        return BrowsingKey::Zero;
    case GDK_KEY_Back:
        return BrowsingKey::BrowserBack;
    case GDK_KEY_Forward:
        return BrowsingKey::BrowserForward;
    default:
        return std::nullopt;
    }
}

// TRUE keeps the key from the page and the find entry, FALSE lets it go on to them. A key that
// maps to an action is kept even when the handler refuses the action, so the page does not get it
// then either.
gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) noexcept {
    auto& state = *static_cast<WindowState*>(data);
    // Escape is taken only while the bar is open; otherwise the page gets it, for example to close
    // a dialog of its own.
    if (event->keyval == GDK_KEY_Escape && gtk_widget_get_visible(state.browsing->find_bar)) {
        close_find_bar(state);
        return TRUE;
    }
    const auto key = browsing_key(event->keyval);
    if (!key)
        return FALSE;
    // Super, Hyper and Meta are none of the keys' modifiers.
    if (event->state & (GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK))
        return FALSE;
    // Just these three modifiers are passed on, so Caps Lock and Num Lock, which also set bits in
    // the event's state, do not stop a key from matching.
    const KeyModifiers modifiers{(event->state & GDK_CONTROL_MASK) != 0,
                                 (event->state & GDK_SHIFT_MASK) != 0,
                                 (event->state & GDK_MOD1_MASK) != 0};
    const auto action = action_for_key(*key, modifiers);
    if (!action)
        return FALSE;
    perform(state, *action);
    return TRUE;
}

gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data) noexcept {
    // GTK reports a double click as an extra event after the two ordinary presses. Without this
    // check, two quick clicks on a side button would count as three.
    if (event->type != GDK_BUTTON_PRESS)
        return FALSE;
    const auto action = action_for_mouse_button(event->button);
    if (!action)
        return FALSE;
    perform(*static_cast<WindowState*>(data), *action);
    return TRUE;
}

/// Ctrl+wheel: one level per notch; a smooth-scrolling device's deltas add up to notches.
gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) noexcept {
    auto& state = *static_cast<WindowState*>(data);
    if (!(event->state & GDK_CONTROL_MASK))
        return FALSE;
    // Unlike a refused key, a refused wheel turn goes on to the web view.
    if (!allowed(state, BrowsingAction::ZoomIn, page_address(state)))
        return FALSE;
    BrowsingState& browsing = *state.browsing;
    int steps = 0;
    if (event->direction == GDK_SCROLL_UP)
        steps = 1;
    else if (event->direction == GDK_SCROLL_DOWN)
        steps = -1;
    else if (event->direction == GDK_SCROLL_SMOOTH) {
        // Scrolling up has a negative delta, so subtracting makes upward movement positive, which
        // means zooming in. Three deltas of -0.4 bring the sum to 0.4, 0.8 and 1.2; the third
        // gives one step and leaves 0.2 for the next event. Downward movement works the same way
        // with negative sums.
        browsing.wheel -= event->delta_y;
        steps = static_cast<int>(browsing.wheel); // toward zero
        browsing.wheel -= steps;
    }
    // The steps are worked out on a copy and set once, so an event worth several notches changes
    // the view once and calls zoom_changed at most once. With no whole notch yet, set_zoom sees
    // the same value and returns.
    double zoom = browsing.zoom;
    for (; steps > 0; --steps)
        zoom = zoom_in(zoom);
    for (; steps < 0; ++steps)
        zoom = zoom_out(zoom);
    set_zoom(state, zoom);
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
    auto& state = *static_cast<WindowState*>(data);
    // The zoom is decided at both moments because a redirect between them can change the address,
    // and with it the handler's answer.
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_COMMITTED)
        return;
    const std::string address = page_address(state);
    apply_zoom(state, address);
    // Until the commit the old page is still on show, so its find bar stays open while the new one
    // is loading.
    if (event == WEBKIT_LOAD_COMMITTED && !allowed(state, BrowsingAction::Find, address))
        close_find_bar(state);
}

// ---- the context menu ----------------------------------------------------------------------

/// Entries that make no sense in this window: other windows, saving to disk (the page's own
/// exports are the downloads), history and reload (the keys do that), the inspector.
bool unwanted(WebKitContextMenuAction action) {
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        return true;
    // Entries not listed above stay in the menu, including custom ones and the separators, which
    // are dealt with afterwards.
    default:
        return false;
    }
}

// Connected for windows without browsing options too, where state.browsing is null, so nothing in
// here may use it.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer data) noexcept {
    auto& state = *static_cast<WindowState*>(data);
    const bool developer = state.core->context().console_to_stdout;
    // Removing an entry changes the menu's own list, so the loop walks a copy of it. The copy
    // holds the same items; g_list_free below frees just the list.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* entry = items; entry; entry = entry->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
        const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
        if (unwanted(action) &&
            !(developer && action == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT))
            webkit_context_menu_remove(menu, item);
    }
    g_list_free(items);
    // No separator first, last or next to another.
    bool previous_separator = true;
    // The list is read again because the removals above can leave separators without neighbours.
    // Starting as if a separator had come before drops one at the top: from separator, Copy,
    // separator, separator, Paste, the first and third separators go.
    items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* entry = items; entry; entry = entry->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
        const bool separator = webkit_context_menu_item_is_separator(item);
        if (separator && (previous_separator || !entry->next))
            webkit_context_menu_remove(menu, item);
        else
            previous_separator = separator;
    }
    g_list_free(items);
    // The loop can still leave a separator at the end. With Copy, separator, separator, the first
    // is kept because another entry follows, and then the second is removed, so the first is now
    // last.
    const guint left = webkit_context_menu_get_n_items(menu);
    if (left > 0 && webkit_context_menu_item_is_separator(webkit_context_menu_last(menu)))
        webkit_context_menu_remove(menu, webkit_context_menu_last(menu));
    if (log::enabled(log::Level::Debug)) {
        std::string entries;
        // The class reference is held while the names are read, since the strings of the enum
        // values belong to the class.
        auto* actions = static_cast<GEnumClass*>(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
        for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next) {
            auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
            if (webkit_context_menu_item_is_separator(item))
                continue;
            const GEnumValue* value =
                g_enum_get_value(actions, webkit_context_menu_item_get_stock_action(item));
            entries += entries.empty() ? "" : " ";
            entries += value ? value->value_nick : "custom";
        }
        g_type_class_unref(actions);
        ORLUNE_LOG(Debug, kTarget, "window {}: context menu: {}", state.label,
                   entries.empty() ? "none" : entries);
    }
    return webkit_context_menu_get_n_items(menu) == 0; // TRUE: no menu at all
}

} // namespace

// Frees the state but not the widgets, which belong to the window's widget tree. The handlers go
// first, because a signal sent after the delete would reach freed memory through ws.browsing. The
// stored pointers are used here, so the widgets and the find controller must still exist.
void BrowsingStateDeleter::operator()(BrowsingState* browsing) const noexcept {
    if (!browsing)
        return;
    // Matching by data removes just the handlers connected for this window and leaves others on
    // the same object alone. The pointer is null if the find bar was never built.
    if (browsing->find)
        g_signal_handlers_disconnect_matched(browsing->find, G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                             nullptr, browsing->owner);
    for (GtkWidget* widget :
         {browsing->find_entry, browsing->find_next, browsing->find_previous, browsing->find_close})
        if (widget)
            g_signal_handlers_disconnect_matched(widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                                 nullptr, browsing->owner);
    delete browsing;
}

// Call it once the view is in the window. Without options only the menu is trimmed and
// state.browsing stays null; the handlers that use it are connected further down, after it is set,
// which is why they do not check it.
void connect_browsing(WindowState& state, std::optional<BrowsingOptions> options) {
    g_signal_connect(state.view, "context-menu", G_CALLBACK(on_context_menu), &state);
    if (!options)
        return;
    state.browsing.reset(new BrowsingState{});
    state.browsing->owner = &state;
    state.browsing->options = std::move(*options);
    // An unusable starting zoom falls back to the default. The value is only stored here;
    // on_load_changed applies it to the view when the first page loads.
    state.browsing->zoom =
        is_valid_zoom(state.browsing->options.zoom) ? state.browsing->options.zoom : kDefaultZoom;
    // Must come before the key handler is connected, as on_key asks the find bar whether it is
    // visible.
    build_find_bar(state);
    // The view has to ask for both kinds of scroll event: wheel notches with a direction, and the
    // smooth deltas that on_scroll adds up.
    gtk_widget_add_events(GTK_WIDGET(state.view), GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
    g_signal_connect(state.window, "key-press-event", G_CALLBACK(on_key), &state);
    g_signal_connect(state.view, "button-press-event", G_CALLBACK(on_button), &state);
    g_signal_connect(state.view, "scroll-event", G_CALLBACK(on_scroll), &state);
    g_signal_connect(state.view, "load-changed", G_CALLBACK(on_load_changed), &state);
}

} // namespace orlune::shell
