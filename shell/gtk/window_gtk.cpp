// SPDX-License-Identifier: MIT
// Windows by label: building a window with its web view, the registry, and the window
// operations of `Window`.
#include <algorithm>

#include <gtk/gtk.h>

#include "base/log.h"
#include "base/startup_trace.h"
#include "base/url.h"
#include "shell/canvas.h"
#include "shell/gtk/core.h"
#include "shell/gtk/quirks_gtk.h"
#include "shell/page_log.h"

namespace orlune::shell {

namespace {

constexpr std::string_view kTarget = "orlune_shell::window";

/// GTK works in logical pixels; the shell's interface in physical ones.
int scale_of(const WindowState& state) {
    return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(state.window)));
}
int to_logical_position(int physical, int scale) {
    return physical >= 0 ? physical / scale : -((-physical + scale - 1) / scale);
}
int to_logical_size(int physical, int scale) { return std::max(1, (physical + scale / 2) / scale); }

Size physical_inner_size(const WindowState& state) {
    Size size;
    gtk_window_get_size(state.window, &size.width, &size.height);
    const int scale = scale_of(state);
    return {size.width * scale, size.height * scale};
}

Position physical_outer_position(const WindowState& state) {
    Position position;
    gtk_window_get_position(state.window, &position.x, &position.y);
    const int scale = scale_of(state);
    return {position.x * scale, position.y * scale};
}

/// Compares the window's geometry with what the services last heard and reports the change.
/// The first look after the window is mapped reports too: that is where the window really is,
/// which may not be where it was asked to be (the window manager places it as it sees fit, and
/// a user can move it before the configure events settle). The services take a report of the
/// place they already have as no move.
gboolean check_geometry(gpointer data) noexcept {
    auto* state = static_cast<WindowState*>(data);
    state->geometry_check = 0;
    if (!gtk_widget_get_mapped(GTK_WIDGET(state->window))) return G_SOURCE_REMOVE;
    const Position position = physical_outer_position(*state);
    const Size size = physical_inner_size(*state);
    const bool moved = state->reported_position != position;
    const bool resized = state->reported_size != size;
    state->reported_position = position;
    state->reported_size = size;
    AppCore* core = state->core;
    const std::string label = state->label;
    // A service may close the window from its hook: look it up again before the second report.
    if (moved) {
        ORLUNE_LOG(Debug, kTarget, "window {} moved to {},{}", label, position.x, position.y);
        core->report_window_event(label, {WindowEvent::Kind::Moved, position, {}});
    }
    if (resized) {
        ORLUNE_LOG(Debug, kTarget, "window {} resized to {}x{}", label, size.width, size.height);
        if (core->find(label)) core->report_window_event(label, {WindowEvent::Kind::Resized, {}, size});
    }
    return G_SOURCE_REMOVE;
}

/// How long a window's geometry must stay still before the services hear of it. A window
/// manager answers one maximize with several configure events that do not always arrive
/// together (openbox first drops the frame's border, then moves and sizes the window); reported
/// one by one, the in-between place would become the "place before the last move".
constexpr guint kGeometrySettleMs = 100;

/// Looks at the geometry once the configure events have stopped for kGeometrySettleMs.
void schedule_geometry_check(WindowState& state) {
    if (state.geometry_check) g_source_remove(state.geometry_check);
    state.geometry_check = g_timeout_add(kGeometrySettleMs, check_geometry, &state);
}

} // namespace

void flush_geometry_check(WindowState& state) {
    // A look still waiting for the configure events to settle is taken now: the window is
    // about to close (or the program to end), and what the user did just before counts.
    if (!state.geometry_check) return;
    g_source_remove(state.geometry_check);
    check_geometry(&state);
}

void set_page_canvas(WindowState& state, std::string_view address) {
    const std::string colour = page_canvas(address, state.core->context().page_background)
                                   .value_or(std::string(kEngineCanvas));
    GdkRGBA rgba{};
    if (colour == state.canvas || !gdk_rgba_parse(&rgba, colour.c_str())) return;
    // WebKit (2.50) takes the view's colour into a document's canvas, with the page's
    // color-scheme, when the document is styled: a colour set after that (at the commit, say)
    // paints over a dark scheme's canvas, leaving its light text on white. The callers therefore
    // set it at the main resource's response, while the previous document still shows; the
    // local screens paint their own background over it.
    webkit_web_view_set_background_color(state.view, &rgba);
    state.canvas = colour;
    ORLUNE_LOG(Debug, kTarget, "window {}: page canvas {} for {}", state.label,
               colour == kEngineCanvas ? std::string("the engine's") : colour, page_address(address));
}

namespace {

/// The pages' background colour on the window and its web view, before anything is painted.
void paint_background(WindowState& state, const std::string& color) {
    GdkRGBA rgba{};
    if (color.empty() || !gdk_rgba_parse(&rgba, color.c_str())) return;
    webkit_web_view_set_background_color(state.view, &rgba);
    state.canvas = color;
    GtkCssProvider* provider = gtk_css_provider_new();
    const std::string css = "window { background-color: " + color + "; }";
    if (gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr))
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(state.window)),
                                       GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    // Until GTK draws the first frame, the window system fills a newly mapped window with its
    // own background (black under openbox): give it the pages' colour.
    auto* background = new GdkRGBA(rgba);
    g_signal_connect_data(
        state.window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) noexcept {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gdk_window_set_background_rgba(gtk_widget_get_window(widget), static_cast<GdkRGBA*>(data));
            G_GNUC_END_IGNORE_DEPRECATIONS
        }),
        background, +[](gpointer data, GClosure*) noexcept { delete static_cast<GdkRGBA*>(data); },
        G_CONNECT_AFTER);
}

GdkWindowState gdk_state(const WindowState& state) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(state.window));
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
}

Monitor monitor_info(GdkMonitor* monitor) {
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    Monitor info;
    const char* model = gdk_monitor_get_model(monitor);
    info.name = model ? model : "";
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    info.position = {area.x * scale, area.y * scale};
    info.size = {area.width * scale, area.height * scale};
    info.scale_factor = scale;
    return info;
}

} // namespace

WindowState::~WindowState() {
    if (geometry_check) g_source_remove(geometry_check);
    if (answer_watch) g_source_remove(answer_watch);
    if (unresponsive_watch) g_source_remove(unresponsive_watch);
    if (leave_check) g_source_remove(leave_check);
    // The view may still emit signals while GTK tears the window down; none may reach us.
    if (view) g_signal_handlers_disconnect_by_data(view, this);
    if (content) {
        g_signal_handlers_disconnect_by_data(content, this);
        g_object_unref(content);
    }
}

WindowState* find_window(AppCore& core, const WebKitWebView* view) {
    for (const auto& window : core.windows())
        if (auto* state = static_cast<WindowState*>(window.get()); state->view == view) return state;
    return nullptr;
}

Result<std::unique_ptr<NativeWindow>> GtkBackend::create_window(AppCore& core, WindowOptions& options) {
    auto state = std::make_unique<WindowState>();
    state->core = &core;
    state->label = options.label;
    state->keep_above = options.always_on_top;
    const Context& m_context = core.context();

    // A view prepared for this label already has its web process: it is taken as it is.
    PreparedView prepared = take_prepared_view(options.label);
    state->content = prepared.content ? prepared.content : webkit_user_content_manager_new();
    add_page_scripts(*state, options);

    state->view = prepared.view ? prepared.view
                                : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                               m_web_context, "user-content-manager",
                                                               state->content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(state->view);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                                m_context.console_to_stdout);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    state->software = m_rendering.software;
    apply_rendering(state->view, state->software);

    state->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWindow* window = state->window;
    state->canvas = std::string(kEngineCanvas); // the view's own until it is given another
    paint_background(*state, m_context.page_background);
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_default_size(window, options.inner_size.width, options.inner_size.height);
    if (options.min_inner_size) {
        GdkGeometry hints{};
        hints.min_width = options.min_inner_size->width;
        hints.min_height = options.min_inner_size->height;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (options.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, options.resizable);
    gtk_window_set_decorated(window, options.decorations);
    gtk_window_set_keep_above(window, options.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
    gtk_window_set_focus_on_map(window, options.focused);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(state->view));
    if (prepared.view) g_object_unref(prepared.view); // the window holds it now
    gtk_widget_show(GTK_WIDGET(state->view));

    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) noexcept {
                         auto* ws = static_cast<WindowState*>(data);
                         ws->core->window_gone(ws);
                     }),
                     state.get());
    g_signal_connect(window, "map-event",
                     G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) noexcept -> gboolean {
                         auto* ws = static_cast<WindowState*>(data);
                         if (!ws->centered_once) {
                             ws->centered_once = true;
                             quirks::keep_position_after_first_map(GTK_WINDOW(widget));
                         }
                         quirks::restore_keep_above_on_map(GTK_WINDOW(widget), ws->keep_above);
                         schedule_geometry_check(*ws);
                         return FALSE;
                     }),
                     state.get());
    g_signal_connect(window, "configure-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) noexcept -> gboolean {
                         schedule_geometry_check(*static_cast<WindowState*>(data));
                         return FALSE;
                     }),
                     state.get());
    g_signal_connect(window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) noexcept -> gboolean {
                         auto* ws = static_cast<WindowState*>(data);
                         AppCore* core = ws->core;
                         const std::string label = ws->label;
                         flush_geometry_check(*ws);
                         ws = find_window(*core, label);
                         if (!ws) return TRUE; // a service closed it while hearing of the change
                         // FALSE: the window closes; the last one stays until the exit hooks ran.
                         return core->close_requested(*ws) ? FALSE : TRUE;
                     }),
                     state.get());

    // Before the view (and the browsing keys) see it: the key the user types first is checked.
    g_signal_connect(window, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) noexcept -> gboolean {
                         gtk_backend(*static_cast<WindowState*>(data)->core).start_spell_checking();
                         return FALSE;
                     }),
                     state.get());

    g_signal_connect(window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) noexcept -> gboolean {
                         // The window manager has minimised or restored it: a restore asked
                         // for earlier is done (or overtaken by the user).
                         if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)
                             static_cast<WindowState*>(data)->unminimize_pending = false;
                         return FALSE;
                     }),
                     state.get());

    if (state->software) connect_software_repaint(*state);
    connect_navigation(*state);
    connect_bridge(*state);
    connect_drop(*state);
    connect_browsing(*state, std::move(options.browsing));
    connect_permissions(*state);
    trace_window(*state);

    return std::unique_ptr<NativeWindow>(std::move(state));
}

void GtkBackend::present(NativeWindow& native, const WindowOptions& options) {
    auto& state = static_cast<WindowState&>(native);
    if (!options.visible) return;
    if (options.focused) gtk_window_present(state.window);
    else gtk_widget_show(GTK_WIDGET(state.window));
}

// ---- the window's operations ----------------------------------------------------------------

namespace {

bool is_minimized_now(const WindowState& state) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(state.window));
    return surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED);
}

} // namespace

Result<void> WindowState::navigate(const std::string& url) {
    // A navigation the shell starts itself is known to be top-level: ask now, before any request
    // leaves the web view.
    if (on_navigation && !on_navigation(url)) {
        ORLUNE_LOG(Debug, kTarget, "window {}: navigation to {} refused", label, url);
        return {};
    }
    startup_trace::mark("navigate", label);
    webkit_web_view_load_uri(view, url.c_str());
    // The view already reports the (normalised) target: that is what the main resource's
    // response will carry, so the handler is not asked a second time for it.
    const char* target = webkit_web_view_get_uri(view);
    approved_url = target ? target : url;
    shell_url = approved_url; // the local origin is open to it (may_reach_address)
    return {};
}

void WindowState::unminimize() {
    unminimize_pending = is_minimized_now(*this);
    gtk_window_deiconify(window);
}

void WindowState::show() { gtk_widget_show(GTK_WIDGET(window)); }
void WindowState::hide() { gtk_widget_hide(GTK_WIDGET(window)); }

void WindowState::focus() {
    // Presenting a window also restores it; focus alone leaves a minimised window where the
    // user put it, unless a restore was asked for just before (it may not have happened yet).
    if (is_minimized_now(*this) && !unminimize_pending) return;
    gtk_window_present(window);
}

void WindowState::close() { gtk_window_close(window); }
Size WindowState::inner_size() { return physical_inner_size(*this); }
Position WindowState::outer_position() { return physical_outer_position(*this); }
bool WindowState::is_maximized() { return gtk_window_is_maximized(window) != 0; }
bool WindowState::is_minimized() { return (gdk_state(*this) & GDK_WINDOW_STATE_ICONIFIED) != 0; }
bool WindowState::is_visible() { return gtk_widget_get_visible(GTK_WIDGET(window)) != 0; }
bool WindowState::is_decorated() { return gtk_window_get_decorated(window) != 0; }
bool WindowState::is_fullscreen() { return (gdk_state(*this) & GDK_WINDOW_STATE_FULLSCREEN) != 0; }

std::optional<Monitor> WindowState::current_monitor() {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    return monitor_info(monitor);
}

std::vector<Monitor> WindowState::available_monitors() {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    std::vector<Monitor> monitors;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        monitors.push_back(monitor_info(gdk_display_get_monitor(display, i)));
    return monitors;
}

void WindowState::set_position(Position position) {
    const int scale = scale_of(*this);
    // An explicit place wins over centring, also before the first map.
    gtk_window_set_position(window, GTK_WIN_POS_NONE);
    gtk_window_move(window, to_logical_position(position.x, scale), to_logical_position(position.y, scale));
}

void WindowState::set_inner_size(Size size) {
    const int scale = scale_of(*this);
    gtk_window_resize(window, to_logical_size(size.width, scale), to_logical_size(size.height, scale));
}

void WindowState::maximize() { gtk_window_maximize(window); }
void WindowState::unmaximize() { gtk_window_unmaximize(window); }

void WindowState::toggle_maximize() {
    // A window the user cannot resize is not maximised either.
    if (!gtk_window_get_resizable(window)) return;
    if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
    else gtk_window_maximize(window);
}

Result<void> WindowState::set_fullscreen(bool fullscreen) {
    if (fullscreen) gtk_window_fullscreen(window);
    else gtk_window_unfullscreen(window);
    return {};
}

void WindowState::set_decorations(bool decorations) { gtk_window_set_decorated(window, decorations); }

void WindowState::begin_drag() {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
}

} // namespace orlune::shell
