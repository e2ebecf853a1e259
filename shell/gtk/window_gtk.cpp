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

/// "splash.html" is a local page; anything with a scheme ("https:", "about:") is absolute.
std::string absolute_url(std::string_view url) {
    if (auto parsed = url::Url::parse(url)) return parsed->href();
    return local_page_url(url);
}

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
        core->report_window_event(*state, {WindowEvent::Kind::Moved, position, {}});
    }
    if (resized) {
        ORLUNE_LOG(Debug, kTarget, "window {} resized to {}x{}", label, size.width, size.height);
        if (WindowState* still = core->find(label))
            core->report_window_event(*still, {WindowEvent::Kind::Resized, {}, size});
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
    if (page_log_summary) g_source_remove(page_log_summary);
    if (geometry_check) g_source_remove(geometry_check);
    if (answer_watch) g_source_remove(answer_watch);
    if (unresponsive_watch) g_source_remove(unresponsive_watch);
    // The view may still emit signals while GTK tears the window down; none may reach us.
    if (view) g_signal_handlers_disconnect_by_data(view, this);
    if (content) {
        g_signal_handlers_disconnect_by_data(content, this);
        g_object_unref(content);
    }
}

WindowState* AppCore::find(std::string_view label) {
    for (auto& state : m_windows)
        if (state->label == label) return state.get();
    return nullptr;
}

WindowState* AppCore::find(const WebKitWebView* view) {
    for (auto& state : m_windows)
        if (state->view == view) return state.get();
    return nullptr;
}

std::vector<std::string> AppCore::labels() const {
    std::lock_guard lock(m_labels_lock);
    return m_labels;
}

bool AppCore::has_label(std::string_view label) const {
    std::lock_guard lock(m_labels_lock);
    return std::find(m_labels.begin(), m_labels.end(), label) != m_labels.end();
}

Result<Window> AppCore::create_window(WindowOptions options) {
    if (options.label.empty()) return fail("a window needs a label");
    if (find(options.label)) return fail("a window labelled '{}' already exists", options.label);
    startup_trace::mark("window-create", options.label);

    auto state = std::make_unique<WindowState>();
    state->core = this;
    state->label = options.label;
    state->on_navigation = std::move(options.on_navigation);
    state->on_page_load = std::move(options.on_page_load);
    state->on_load_failed = std::move(options.on_load_failed);
    state->on_authentication = std::move(options.on_authentication);
    state->on_download = std::move(options.on_download);
    state->on_permission = std::move(options.on_permission);
    state->on_notification_clicked = std::move(options.on_notification_clicked);
    state->keep_above = options.always_on_top;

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
                         ws->core->window_destroyed(ws);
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
                         ws = core->find(label);
                         if (!ws) return TRUE; // a service closed it while hearing of the change
                         core->report_window_event(*ws, {WindowEvent::Kind::CloseRequested, {}, {}});
                         // Closing the last window ends the program. The loop ends first and the
                         // window is destroyed after the services' exit hooks, as the windows a
                         // quit request leaves open are.
                         if (core->window_count() == 1 && core->find(label)) {
                             core->request_exit(0, false);
                             return TRUE;
                         }
                         return FALSE; // the window closes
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

    connect_navigation(*state);
    connect_bridge(*state);
    connect_browsing(*state, std::move(options.browsing));
    connect_permissions(*state);
    trace_window(*state);

    WindowState* raw = state.get();
    m_windows.push_back(std::move(state));
    {
        std::lock_guard lock(m_labels_lock);
        m_labels.push_back(options.label);
    }

    // The services place the window before it is first shown, so it never jumps.
    Window handle = window_handle(options.label);
    AppHandle app = this->handle();
    for (auto& service : m_services)
        if (service.window_created) service.window_created(app, handle);

    startup_trace::mark("window-hooks-done", options.label);
    if (options.visible && find(options.label) == raw) {
        if (options.focused) gtk_window_present(window);
        else gtk_widget_show(GTK_WIDGET(window));
    }

    if (!options.url.empty()) {
        if (auto loaded = handle.navigate(options.url); !loaded)
            ORLUNE_LOG(Error, kTarget, "window {}: first load failed: {}", raw->label,
                       loaded.error().message);
    }
    ORLUNE_LOG(Debug, kTarget, "window {} created", options.label);
    startup_trace::mark("window-created", options.label);
    return handle;
}

void AppCore::report_window_event(const WindowState& state, const WindowEvent& event) {
    const Window window = window_handle(state.label);
    const AppHandle app = handle();
    for (auto& service : m_services) {
        if (!service.window_event) continue;
        try {
            service.window_event(app, window, event);
        } catch (...) {
            ORLUNE_LOG(Error, kTarget, "service {}: a window event handler threw; ignored", service.name);
        }
    }
}

void AppCore::window_destroyed(WindowState* state) {
    const std::string label = state->label;
    {
        std::lock_guard lock(m_labels_lock);
        std::erase(m_labels, label);
    }
    std::erase_if(m_windows, [state](const auto& owned) { return owned.get() == state; });
    ORLUNE_LOG(Debug, kTarget, "window {} closed", label);
    startup_trace::mark("window-closed", label);
    if (m_windows.empty()) request_exit(0, false);
}

// ---- Window -------------------------------------------------------------------------------

Window::Window(std::shared_ptr<AppCore> core, std::string label)
    : m_core(std::move(core)), m_label(std::move(label)) {}

namespace {

/// Runs `fn` with the window's state on the main thread: directly there, posted (not waited
/// for) from other threads. The window is looked up when `fn` runs.
Result<void> act(const std::shared_ptr<AppCore>& core, const std::string& label,
                 std::function<Result<void>(WindowState&)> fn) {
    if (!core) return fail("no application");
    auto run = [core, label, fn = std::move(fn)]() -> Result<void> {
        WindowState* state = core->find(label);
        if (!state) return fail("no window labelled '{}'", label);
        return fn(*state);
    };
    if (core->on_main_thread()) return run();
    return core->post([run, label] {
        if (auto done = run(); !done)
            ORLUNE_LOG(Error, kTarget, "window {}: {}", label, done.error().message);
    });
}

/// Reads from the window's state on the main thread, waiting for the answer.
template <class T>
Result<T> query(const std::shared_ptr<AppCore>& core, const std::string& label,
                std::function<T(WindowState&)> fn) {
    if (!core) return fail("no application");
    return core->call_on_main<T>([core, label, fn = std::move(fn)]() -> Result<T> {
        WindowState* state = core->find(label);
        if (!state) return fail("no window labelled '{}'", label);
        return fn(*state);
    });
}

bool is_minimized_now(const WindowState& state) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(state.window));
    return surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED);
}

} // namespace

Result<void> Window::navigate(std::string_view url) const {
    return act(m_core, m_label, [url = absolute_url(url)](WindowState& state) -> Result<void> {
        // A navigation the shell starts itself is known to be top-level: ask now, before any
        // request leaves the web view.
        if (state.on_navigation && !state.on_navigation(url)) {
            ORLUNE_LOG(Debug, kTarget, "window {}: navigation to {} refused", state.label, url);
            return {};
        }
        startup_trace::mark("navigate", state.label);
        webkit_web_view_load_uri(state.view, url.c_str());
        // The view already reports the (normalised) target: that is what the main resource's
        // response will carry, so the handler is not asked a second time for it.
        const char* target = webkit_web_view_get_uri(state.view);
        state.approved_url = target ? target : url;
        return {};
    });
}

Result<void> Window::unminimize() const {
    return act(m_core, m_label, [](WindowState& state) -> Result<void> {
        state.unminimize_pending = is_minimized_now(state);
        gtk_window_deiconify(state.window);
        return {};
    });
}

Result<void> Window::show() const {
    return act(m_core, m_label, [](WindowState& state) -> Result<void> {
        gtk_widget_show(GTK_WIDGET(state.window));
        return {};
    });
}

Result<void> Window::hide() const {
    return act(m_core, m_label, [](WindowState& state) -> Result<void> {
        gtk_widget_hide(GTK_WIDGET(state.window));
        return {};
    });
}

Result<void> Window::focus() const {
    return act(m_core, m_label, [](WindowState& state) -> Result<void> {
        // Presenting a window also restores it; focus alone leaves a minimised window where the
        // user put it, unless a restore was asked for just before (it may not have happened yet).
        if (is_minimized_now(state) && !state.unminimize_pending) return {};
        gtk_window_present(state.window);
        return {};
    });
}

Result<void> Window::close() const {
    return act(m_core, m_label, [](WindowState& state) -> Result<void> {
        gtk_window_close(state.window);
        return {};
    });
}

Result<Size> Window::inner_size() const {
    return query<Size>(m_core, m_label, [](WindowState& state) { return physical_inner_size(state); });
}

Result<Position> Window::outer_position() const {
    return query<Position>(m_core, m_label, [](WindowState& state) { return physical_outer_position(state); });
}

Result<bool> Window::is_maximized() const {
    return query<bool>(m_core, m_label,
                       [](WindowState& state) { return gtk_window_is_maximized(state.window) != 0; });
}

Result<bool> Window::is_minimized() const {
    return query<bool>(m_core, m_label, [](WindowState& state) {
        return (gdk_state(state) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
}

Result<bool> Window::is_visible() const {
    return query<bool>(m_core, m_label, [](WindowState& state) {
        return gtk_widget_get_visible(GTK_WIDGET(state.window)) != 0;
    });
}

Result<bool> Window::is_decorated() const {
    return query<bool>(m_core, m_label,
                       [](WindowState& state) { return gtk_window_get_decorated(state.window) != 0; });
}

Result<bool> Window::is_fullscreen() const {
    return query<bool>(m_core, m_label, [](WindowState& state) {
        return (gdk_state(state) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    });
}

Result<std::optional<Monitor>> Window::current_monitor() const {
    return query<std::optional<Monitor>>(m_core, m_label, [](WindowState& state) -> std::optional<Monitor> {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(state.window));
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(state.window));
        GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk)
                                  : gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0)
            monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return std::nullopt;
        return monitor_info(monitor);
    });
}

Result<std::vector<Monitor>> Window::available_monitors() const {
    return query<std::vector<Monitor>>(m_core, m_label, [](WindowState& state) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(state.window));
        std::vector<Monitor> monitors;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            monitors.push_back(monitor_info(gdk_display_get_monitor(display, i)));
        return monitors;
    });
}

Result<void> Window::set_position(Position position) const {
    return act(m_core, m_label, [position](WindowState& state) -> Result<void> {
        const int scale = scale_of(state);
        // An explicit place wins over centring, also before the first map.
        gtk_window_set_position(state.window, GTK_WIN_POS_NONE);
        gtk_window_move(state.window, to_logical_position(position.x, scale),
                        to_logical_position(position.y, scale));
        return {};
    });
}

Result<void> Window::set_inner_size(Size size) const {
    if (size.width <= 0 || size.height <= 0) return fail("invalid window size");
    return act(m_core, m_label, [size](WindowState& state) -> Result<void> {
        const int scale = scale_of(state);
        gtk_window_resize(state.window, to_logical_size(size.width, scale), to_logical_size(size.height, scale));
        return {};
    });
}

Result<void> Window::maximize() const {
    return act(m_core, m_label, [](WindowState& state) -> Result<void> {
        gtk_window_maximize(state.window);
        return {};
    });
}

Result<void> Window::unmaximize() const {
    return act(m_core, m_label, [](WindowState& state) -> Result<void> {
        gtk_window_unmaximize(state.window);
        return {};
    });
}

Result<void> Window::toggle_maximize() const {
    return act(m_core, m_label, [](WindowState& state) -> Result<void> {
        // A window the user cannot resize is not maximised either.
        if (!gtk_window_get_resizable(state.window)) return {};
        if (gtk_window_is_maximized(state.window)) gtk_window_unmaximize(state.window);
        else gtk_window_maximize(state.window);
        return {};
    });
}

Result<void> Window::set_fullscreen(bool fullscreen) const {
    return act(m_core, m_label, [fullscreen](WindowState& state) -> Result<void> {
        if (fullscreen) gtk_window_fullscreen(state.window);
        else gtk_window_unfullscreen(state.window);
        return {};
    });
}

Result<void> Window::set_decorations(bool decorations) const {
    return act(m_core, m_label, [decorations](WindowState& state) -> Result<void> {
        gtk_window_set_decorated(state.window, decorations);
        return {};
    });
}

Result<void> Window::emit(std::string_view event, nlohmann::json payload) const {
    if (!m_core) return fail("no application");
    return act(m_core, m_label,
               [event = std::string(event), payload = std::move(payload)](WindowState& state) -> Result<void> {
                   state.core->deliver_event(event, payload, state.label);
                   return {};
               });
}

} // namespace orlune::shell
