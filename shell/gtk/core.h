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
#include "shell/goodbye.h"
#include "shell/navigation_hints.h"
#include "shell/page_log.h"
#include "shell/process_failures.h"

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
struct WindowState {
    AppCore* core = nullptr;
    std::string label;
    GtkWindow* window = nullptr;          // owned by GTK (toplevel); destroyed on close
    WebKitWebView* view = nullptr;        // child of `window`
    WebKitUserContentManager* content = nullptr; // one reference held here
    NavigationHandler on_navigation;
    PageLoadHandler on_page_load;
    LoadFailedHandler on_load_failed;
    AuthenticationHandler on_authentication;
    DownloadHandler on_download;
    PermissionHandler on_permission;
    std::function<void()> on_notification_clicked;

    // Navigation bookkeeping (see navigation_gtk.cpp).
    std::string approved_url;        // top-level navigation the handler has already allowed
    NavigationHints hints;
    std::vector<NavigationRequest> requests; // recent ones, for loads that fail
    bool cancelled_by_policy = false; // we refused the main resource; its load error is ours
    bool committed = false;
    guint answer_watch = 0; // logs a top-level load the server has not answered; 0 when none runs
    std::string canvas;     // the view's background colour now, "#rrggbb" (window_gtk.cpp)

    // Listener id -> event name, for the document now shown (cleared on every commit).
    std::map<std::uint64_t, std::string> listeners;

    // The web process's recent failures, and the watch on one that stopped responding (the
    // timer that ends it; 0 when none runs). See navigation_gtk.cpp.
    ProcessFailures process_failures;
    guint unresponsive_watch = 0;
    bool ending_unresponsive = false; // the shell ended the process for not responding

    // What the window's pages write to the log (see bridge_gtk.cpp).
    PageLogBudget page_log;
    guint page_log_summary = 0; // timer that reports the records dropped, 0 when none runs

    // Window bookkeeping.
    bool keep_above = false;
    bool centered_once = false;
    bool unminimize_pending = false; // restore asked for, the window manager has not done it yet

    // Geometry last reported to the services (physical pixels; empty until the first look
    // after the window was mapped, which is its placement, not a move) and the pending look.
    std::optional<Position> reported_position;
    std::optional<Size> reported_size;
    guint geometry_check = 0;

    // The browsing keys; empty for a window without them.
    std::unique_ptr<BrowsingState, BrowsingStateDeleter> browsing;

    ~WindowState();
};

/// A web view made before its window (prepare_gtk.cpp): one reference to each object is held.
struct PreparedView {
    std::string label;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    gulong refusal = 0; // the policy handler that refuses every load until the window takes it
};

/// The threads `AppHandle::spawn` started and that have not ended yet. Shared with them, so that
/// a thread the exit stopped waiting for can still sign off after the application is gone.
struct BackgroundTasks {
    std::mutex lock;
    std::condition_variable ended;
    int running = 0;
};

/// How long the exit waits for background tasks: a transfer sees the cancellation within about
/// a second, a probe's connection attempt takes at most 4 s.
inline constexpr auto kTaskExitBound = std::chrono::seconds(5);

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
class AppCore;
/// Starts watching the system for `core`'s services' system_event hooks. Main thread.
std::unique_ptr<SystemWatch, SystemWatchDeleter> watch_system_events(AppCore& core);

class AppCore : public std::enable_shared_from_this<AppCore> {
public:
    AppCore(Context context, std::vector<Service> services, CommandHandler commands,
            SetupHook setup);
    ~AppCore();

    AppHandle handle() { return AppHandle(shared_from_this()); }
    /// The core behind a handle (null for an empty handle).
    static AppCore* of(const AppHandle& app) noexcept { return app.m_core.get(); }
    Window window_handle(std::string label) { return Window(shared_from_this(), std::move(label)); }
    bool on_main_thread() const noexcept { return std::this_thread::get_id() == m_main_thread; }

    /// Starts the services in registration order, before anything else; the exit code when
    /// one of them ends the process.
    std::optional<int> start_services();
    /// gtk_init, the web context, the bridge key and the service operations.
    Result<void> build();
    /// Creates the declared windows and runs the loop; returns the exit code.
    int run();

    Result<void> post(std::function<void()> task);
    void request_exit(int code, bool restart);
    /// The display server went away (display_gtk.cpp watches for it). No GTK call may follow:
    /// every window becomes unreachable to the services, their exit hooks run (those that have
    /// not finished) and the process ends with kDisplayLostExitCode (or the code of an exit
    /// already asked for).
    [[noreturn]] void display_lost();
    /// Runs `task` on a new detached thread, counted until it ends.
    void spawn(std::function<void()> task);
    /// True once the event loop has ended: background tasks stop early.
    bool quitting() const noexcept { return !m_loop_alive.load(); }

    // Windows (main thread).
    Result<Window> create_window(WindowOptions options);
    WindowState* find(std::string_view label);
    /// Makes the web view of the next window labelled `label` and starts its web process;
    /// nothing when one is prepared already or the window exists. prepare_gtk.cpp
    void prepare_view(std::string label, const std::string& host);
    /// The prepared view for `label`, handed over with its references; empty when none is.
    PreparedView take_prepared_view(std::string_view label);
    /// Releases a prepared view no window took.
    void drop_prepared_view();
    WindowState* find(const WebKitWebView* view);
    void window_destroyed(WindowState* state);
    /// Hands a window event to every service that watches windows.
    void report_window_event(const WindowState& state, const WindowEvent& event);
    /// Hands the system's news to every service that listens for it. Main thread.
    void report_system_event(SystemEvent event);
    std::vector<std::string> labels() const;
    std::size_t window_count() const noexcept { return m_windows.size(); }
    bool has_label(std::string_view label) const;

    // Bridge (main thread).
    void deliver_event(std::string_view event, const nlohmann::json& payload,
                       std::string_view only_label);
    std::uint64_t next_listener_id() { return ++m_listener_ids; }
    const std::string& bridge_key() const noexcept { return m_bridge_key; }
    const OperationHandler* operation(std::string_view name) const;
    const CommandHandler& commands() const noexcept { return m_commands; }
    WebKitWebContext* web_context() const noexcept { return m_web_context; }

    const Context& context() const noexcept { return m_context; }
    const std::vector<Service>& services() const noexcept { return m_services; }

    // Tray (main thread): at most one, kept until the event loop ends.
    bool has_tray() const noexcept { return m_tray != nullptr; }
    void set_tray(std::unique_ptr<TrayState, TrayStateDeleter> tray) { m_tray = std::move(tray); }

    /// Runs `fn` on the main thread and waits for its result (directly when already there).
    template <class T>
    Result<T> call_on_main(std::function<Result<T>()> fn);

private:
    void register_operations();
    void start_ready();
    Result<void> create_declared_windows();
    /// Waits until every background task has ended, at most `bound`; false if some still run.
    bool wait_for_tasks(std::chrono::milliseconds bound);
    /// Drops the toolkit objects the core holds. Main thread: a background task may hold the
    /// last reference to the core, and GTK/WebKit objects must never be released on it.
    void release_toolkit_objects();

    Context m_context;
    std::vector<Service> m_services;
    CommandHandler m_commands;
    SetupHook m_setup;
    std::map<std::string, OperationHandler, std::less<>> m_operations;

    std::thread::id m_main_thread;
    std::atomic<bool> m_loop_alive{false};
    mutable std::mutex m_labels_lock;
    std::vector<std::string> m_labels; // copy of the registry's keys, for other threads

    std::shared_ptr<BackgroundTasks> m_tasks = std::make_shared<BackgroundTasks>();
    std::vector<std::unique_ptr<WindowState>> m_windows; // main thread, creation order
    std::unique_ptr<TrayState, TrayStateDeleter> m_tray;  // main thread
    std::unique_ptr<SystemWatch, SystemWatchDeleter> m_system_watch; // main thread
    guint m_system_watch_start = 0; // the idle source that makes it, until it has run
    PreparedView m_prepared;                              // main thread
    WebKitWebContext* m_web_context = nullptr;
    std::string m_sandbox_unavailable; // why the web processes run without the sandbox asked for
    std::string m_bridge_key;
    std::uint64_t m_listener_ids = 0;
    Goodbye m_goodbye; // the services' exit hooks (main thread)
    int m_exit_code = 0;
    bool m_restart = false;
    bool m_quitting = false;
};

template <class T>
Result<T> AppCore::call_on_main(std::function<Result<T>()> fn) {
    if (on_main_thread()) return fn();
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    auto posted = post([promise, fn = std::move(fn)]() { promise->set_value(fn()); });
    if (!posted) return Unexpected{std::move(posted).error()};
    // The loop may end before it runs the task; keep checking instead of waiting forever.
    while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (!m_loop_alive.load()) return fail("the event loop has ended");
    }
    return future.get();
}

// Pieces implemented in the other files of this folder.
void install_glib_log_writer() noexcept;                 // log_gtk.cpp
void register_local_scheme(AppCore& core, WebKitWebContext* context); // scheme_gtk.cpp
void connect_navigation(WindowState& state);             // navigation_gtk.cpp
void connect_bridge(WindowState& state);                 // bridge_gtk.cpp
/// The trimmed context menu, and the browsing keys and find bar when `options` are given.
void connect_browsing(WindowState& state, std::optional<BrowsingOptions> options); // browsing_gtk.cpp
void add_page_scripts(WindowState& state, const WindowOptions& options); // bridge_gtk.cpp
/// Whether one more record from the window's pages may reach the log now; the ones that may not
/// are counted and reported in one line once their second is over. bridge_gtk.cpp
bool admit_page_record(WindowState& state);
/// Downloads of every web view go to their window's download handler.
void connect_downloads(AppCore& core, WebKitWebContext* context);  // download_gtk.cpp
/// Removes the temporary files of downloads still running when the event loop ends.
void discard_unfinished_downloads() noexcept;                      // download_gtk.cpp
/// Spell checking and the notification origins of the web context. permissions_gtk.cpp
void configure_web_features(AppCore& core, WebKitWebContext* context);
/// A view's permission requests and web notifications. permissions_gtk.cpp
void connect_permissions(WindowState& state);
/// The shell's own operations: events, page logging, window moves.
std::map<std::string, OperationHandler, std::less<>> core_operations(); // operations_gtk.cpp
/// The new-window path: open http(s)/mailto/tel with the default handler, drop anything else.
void open_new_window_request(std::string_view url);      // navigation_gtk.cpp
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
