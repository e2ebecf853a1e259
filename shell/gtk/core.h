// SPDX-License-Identifier: MIT
// The GTK backend's application state. Internal to shell/gtk: nothing outside this folder sees
// a GTK or WebKit type.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <webkit2/webkit2.h>

#include "shell/app.h"
#include "shell/app_core.h"
#include "shell/backend.h"
#include "shell/goodbye.h"
#include "shell/navigation_hints.h"
#include "shell/page_log.h"
#include "shell/process_failures.h"
#include "shell/rendering.h"

namespace orlune::shell {

/// A navigation the engine asked about (any frame), and whether a user's action caused it.
struct NavigationRequest {
    std::string url;
    bool user_gesture = false;
    std::chrono::steady_clock::time_point when;
};

/// How long a hint (and a recorded request) waits for the navigation it announces.
inline constexpr auto kHintLifetime = NavigationHints::kLifetime;

/// A window's browsing keys and find bar (browsing_gtk.cpp).
struct BrowsingState;
struct BrowsingStateDeleter {
    void operator()(BrowsingState* state) const noexcept;
};

/// One window with its web view. Main thread only.
struct WindowState final : NativeWindow {
    AppCore* core = nullptr;
    GtkWindow* window = nullptr;          // owned by GTK (toplevel); destroyed on close
    WebKitWebView* view = nullptr;        // child of `window`
    WebKitUserContentManager* content = nullptr; // one reference held here

    // Navigation bookkeeping (see navigation_gtk.cpp).
    std::string approved_url;        // top-level navigation the handler has already allowed
    std::string shell_url;           // the shell's own navigation (navigate), until its decision
    NavigationHints hints;
    std::vector<NavigationRequest> requests; // recent ones, for loads that fail
    bool cancelled_by_policy = false; // we refused the main resource; its load error is ours
    bool committed = false;
    guint answer_watch = 0; // logs a top-level load the server has not answered; 0 when none runs
    std::string canvas;     // the view's background colour now, "#rrggbb" (window_gtk.cpp)

    // The watch on a web process that stopped responding (the timer that ends it; 0 when none
    // runs). See navigation_gtk.cpp.
    guint unresponsive_watch = 0;
    bool ending_unresponsive = false; // the shell ended the process for not responding

    // Window bookkeeping.
    bool keep_above = false;
    bool centered_once = false;
    bool unminimize_pending = false; // restore asked for, the window manager has not done it yet
    bool software = false; // the view paints without accelerated compositing (rendering_gtk.cpp)

    // Geometry last reported to the services (physical pixels; empty until the first look
    // after the window was mapped, which is its placement, not a move) and the pending look.
    std::optional<Position> reported_position;
    std::optional<Size> reported_size;
    guint geometry_check = 0;

    // The local paths of the latest drag from another program over the view, and that drag
    // (compared only, never used) (drop_gtk.cpp).
    std::vector<std::string> offered_drop;
    const void* offered_drag = nullptr;
    const void* dropped_drag = nullptr; // the drag dropped on the view last (compared only)
    guint leave_check = 0;              // forgets a drag that left without a drop; 0 when idle
    std::string chooser_accept;         // the accept list of the file input just clicked

    // The browsing keys; empty for a window without them.
    std::unique_ptr<BrowsingState, BrowsingStateDeleter> browsing;

    ~WindowState() override;

    // NativeWindow (window_gtk.cpp).
    Result<void> navigate(const std::string& url) override;
    void unminimize() override;
    void show() override;
    void hide() override;
    void focus() override;
    void close() override;
    Size inner_size() override;
    Position outer_position() override;
    bool is_maximized() override;
    bool is_minimized() override;
    bool is_visible() override;
    bool is_decorated() override;
    bool is_fullscreen() override;
    std::optional<Monitor> current_monitor() override;
    std::vector<Monitor> available_monitors() override;
    void set_position(Position position) override;
    void set_inner_size(Size size) override;
    void maximize() override;
    void unmaximize() override;
    void toggle_maximize() override;
    Result<void> set_fullscreen(bool fullscreen) override;
    void set_decorations(bool decorations) override;
    void deliver(std::string_view event, std::uint64_t id, const nlohmann::json& payload) override; // bridge_gtk.cpp
    void begin_drag() override;
};

/// A web view made before its window (prepare_gtk.cpp): one reference to each object is held.
struct PreparedView {
    std::string label;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    gulong refusal = 0; // the policy handler that refuses every load until the window takes it
};

/// The tray's state (tray_gtk.cpp).
struct TrayState;
void destroy_tray(TrayState* state) noexcept;
struct TrayStateDeleter {
    void operator()(TrayState* state) const noexcept { destroy_tray(state); }
};

/// What watches the network and logind's sleep signal (system_events_gtk.cpp).
struct SystemWatch;
void destroy_system_watch(SystemWatch* watch) noexcept;
struct SystemWatchDeleter {
    void operator()(SystemWatch* watch) const noexcept { destroy_system_watch(watch); }
};
/// Starts watching the system for `core`'s services' system_event hooks. Main thread.
std::unique_ptr<SystemWatch, SystemWatchDeleter> watch_system_events(AppCore& core);

/// The GTK side of the application: GTK, the one web context, the tray and the watches.
class GtkBackend final : public Backend {
public:
    ~GtkBackend() override;

    Result<void> init(AppCore& core) override;                      // app_gtk.cpp
    void run_loop() override;
    void quit() override;
    Result<void> post(std::function<void()> task) override;
    void post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
    bool can_place_windows() const override;
    void prepare_view(const std::string& label, const std::string& address) override; // prepare_gtk.cpp
    Result<std::unique_ptr<NativeWindow>> create_window(AppCore& core, WindowOptions& options) override; // window_gtk.cpp
    void present(NativeWindow& window, const WindowOptions& options) override;     // window_gtk.cpp
    void loop_started(AppCore& core) override;
    void loop_ended(AppCore& core) override;
    void tear_down(AppCore& core) override;
    void release(AppCore& core) override;
    void start_again() override;

    /// The prepared view for `label`, handed over with its references; empty when none is.
    PreparedView take_prepared_view(std::string_view label); // prepare_gtk.cpp
    /// Releases a prepared view no window took.
    void drop_prepared_view();

    WebKitWebContext* web_context() const noexcept { return m_web_context; }
    /// Loads the spell checker's dictionaries, once: at the first key pressed in any window.
    /// A dictionary takes several MB and 10 to 20 ms to load, and nothing needs it before the
    /// user types. Main thread.
    void start_spell_checking();
    const std::string& bridge_key() const noexcept { return m_bridge_key; }
    const RenderingChoice& rendering() const noexcept { return m_rendering; }

    // Tray (main thread): at most one, kept until the event loop ends.
    bool has_tray() const noexcept { return m_tray != nullptr; }
    void set_tray(std::unique_ptr<TrayState, TrayStateDeleter> tray) { m_tray = std::move(tray); }

private:
    AppCore* m_core = nullptr;
    std::unique_ptr<TrayState, TrayStateDeleter> m_tray;  // main thread
    std::unique_ptr<SystemWatch, SystemWatchDeleter> m_system_watch; // main thread
    guint m_system_watch_start = 0; // the idle source that makes it, until it has run
    std::vector<guint> m_signal_sources; // SIGTERM, SIGINT, SIGHUP while the loop runs
    PreparedView m_prepared;                              // main thread
    WebKitWebContext* m_web_context = nullptr;
    std::string m_sandbox_unavailable; // why the web processes run without the sandbox asked for
    RenderingChoice m_rendering; // chosen once, before the web context
    std::string m_bridge_key;
    bool m_spell_checking_started = false;
};

/// The GTK backend of `core`.
inline GtkBackend& gtk_backend(AppCore& core) noexcept { return static_cast<GtkBackend&>(core.backend()); }
inline GtkBackend& gtk_backend(const AppHandle& app) noexcept { return gtk_backend(*AppCore::of(app)); }
/// The window labelled `label`, if any.
inline WindowState* find_window(AppCore& core, std::string_view label) {
    return static_cast<WindowState*>(core.find(label));
}
/// The window showing `view`, if any.
WindowState* find_window(AppCore& core, const WebKitWebView* view); // window_gtk.cpp

// Pieces implemented in the other files of this folder.
void install_glib_log_writer() noexcept;                 // log_gtk.cpp
/// The rendering choice from the machine's facts, the engine's variable set for it; its log
/// line; a view set to paint in software (or left to the engine's default). rendering_gtk.cpp
RenderingChoice choose_rendering_for_this_run();
void log_rendering_choice(const RenderingChoice& choice);
void apply_rendering(WebKitWebView* view, bool software);
void connect_software_repaint(WindowState& state);
void register_local_scheme(AppCore& core, WebKitWebContext* context); // scheme_gtk.cpp
void connect_navigation(WindowState& state);             // navigation_gtk.cpp
void connect_bridge(WindowState& state);                 // bridge_gtk.cpp
/// Files dropped from other programs reach the page's drop as files. drop_gtk.cpp
void connect_drop(WindowState& state);
/// The trimmed context menu, and the browsing keys and find bar when `options` are given.
void connect_browsing(WindowState& state, std::optional<BrowsingOptions> options); // browsing_gtk.cpp
void add_page_scripts(WindowState& state, const WindowOptions& options); // bridge_gtk.cpp
/// Downloads of every web view go to their window's download handler.
void connect_downloads(AppCore& core, WebKitWebContext* context);  // download_gtk.cpp
/// Removes the temporary files of downloads still running when the event loop ends.
void discard_unfinished_downloads() noexcept;                      // download_gtk.cpp
/// The notification origins of the web context; before its first web view. permissions_gtk.cpp
void configure_web_features(AppCore& core, WebKitWebContext* context);
/// Spell checking in the context's languages (GtkBackend::start_spell_checking). permissions_gtk.cpp
void configure_spell_checking(AppCore& core, WebKitWebContext* context);
/// A view's permission requests and web notifications. permissions_gtk.cpp
void connect_permissions(WindowState& state);
/// Reports a window's geometry change now if its look is still waiting for the configure
/// events to settle. window_gtk.cpp
void flush_geometry_check(WindowState& state);
/// Gives the view the canvas of the top-level document at `address` (shell/canvas.h), before
/// that document is styled. window_gtk.cpp
void set_page_canvas(WindowState& state, std::string_view address);
/// From now on the loss of the display server ends the program through `core.display_lost()`
/// instead of GDK's immediate exit. After gtk_init. display_gtk.cpp
void watch_display(AppCore& core);
/// The display's loss no longer reaches `core` (it is going away); it then just ends the
/// process. display_gtk.cpp
void forget_display_watch() noexcept;
/// Start-up trace marks of the window's first frame and page loads, when the trace is on.
void trace_window(WindowState& state);                   // trace_gtk.cpp

} // namespace orlune::shell
