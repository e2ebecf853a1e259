// SPDX-License-Identifier: MIT
// The Windows backend's application state. Internal to shell/win32: nothing outside this
// folder sees a Win32 type.
//
// Pixels: `WindowOptions` sizes are logical (device-independent) pixels, scaled by the DPI of
// the monitor the window opens on; the process is per-monitor DPI aware (version 2). The
// getters and setters of `Window` (positions, inner sizes) and `Monitor` sizes are physical
// pixels, and `Monitor::scale_factor` is the monitor's DPI / 96.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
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

#include <windows.h>

#include "shell/app.h"
#include "shell/process_failures.h"
#include "shell/goodbye.h"
#include "shell/win32/webview.h"

namespace orlune::shell {

/// One top-level window with its web view. Main thread only.
struct WindowState {
    AppCore* core = nullptr;
    std::string label;
    HWND hwnd = nullptr;
    std::unique_ptr<win32::WebView> view;
    NavigationHandler on_navigation;
    PageLoadHandler on_page_load;
    LoadFailedHandler on_load_failed;
    std::optional<Size> min_inner_size; ///< logical pixels
    bool decorations = true;
    bool resizable = true;
    /// While full-screen: the style and placement the window goes back to.
    struct Windowed {
        LONG_PTR style = 0;
        WINDOWPLACEMENT placement{};
    };
    std::optional<Windowed> windowed;
    /// Outer position and inner size the services last heard of (physical pixels).
    Position reported_position;
    Size reported_size;
    /// The services' window_created hooks have run: moves and resizes are reported from then on.
    bool announced = false;
    /// Listener id -> event name, for the document now shown (cleared when a page starts).
    std::map<std::uint64_t, std::string> listeners;
    /// What the view was made from, to make it again when the engine's process went.
    win32::WebViewSettings view_settings;
    win32::WebViewEvents view_events;
    std::vector<PageScript> view_scripts;
    /// The address of the page the view shows (its last top-level start).
    std::string shown_url;
    ProcessFailures process_failures;
};

/// The tray's state (tray_win32.cpp).
struct TrayState;
void destroy_tray(TrayState* state) noexcept;
struct TrayStateDeleter {
    void operator()(TrayState* state) const noexcept { destroy_tray(state); }
};

class AppCore : public std::enable_shared_from_this<AppCore> {
public:
    AppCore(Context context, std::vector<Service> services, CommandHandler commands,
            SetupHook setup);
    ~AppCore();

    AppHandle handle() { return AppHandle(shared_from_this()); }
    static AppCore* of(const AppHandle& app) noexcept { return app.m_core.get(); }
    Window window_handle(std::string label) { return Window(shared_from_this(), std::move(label)); }
    bool on_main_thread() const noexcept { return std::this_thread::get_id() == m_main_thread; }
    /// True once the message loop has ended (background transfers stop then).
    bool loop_ended() const noexcept { return !m_loop_alive.load(); }

    /// DPI awareness, the window class, the task window and the service operations.
    Result<void> build();
    /// Starts services, creates the declared windows and runs the loop; returns the exit code.
    int run();

    Result<void> post(std::function<void()> task);
    void request_exit(int code, bool restart);
    /// WM_ENDSESSION (logoff, shutdown, restart): Windows may end the process as soon as the
    /// message is answered, so the services say goodbye now, as at the end of the loop, and the
    /// loop is asked to end with 0 in case the process lives on. `files_needed`: the message
    /// carried ENDSESSION_CLOSEAPP (an installer closing the program to replace its files, as
    /// ours and the Restart Manager do), which is only logged differently.
    void end_session(bool files_needed);

    // Windows (main thread).
    Result<Window> create_window(WindowOptions options);
    WindowState* find(std::string_view label);
    WindowState* find(HWND hwnd);
    void window_destroyed(HWND hwnd);
    /// Hands the system's news to every service that listens for it. Main thread.
    void report_system_event(SystemEvent event);
    /// The first of the program's windows (broadcasts such as WM_POWERBROADCAST reach every
    /// top-level window: one of them passes them on).
    bool is_first_window(HWND hwnd) const noexcept { return !m_windows.empty() && m_windows.front()->hwnd == hwnd; }
    /// Tells every service's window_event hook; a hook may close windows, this one too.
    void report_window_event(const std::string& label, const WindowEvent& event);
    /// WM_MOVE / WM_SIZE: reports the outer position and inner size that changed since the last
    /// report. A minimized window reports nothing (its place is not where it will come back).
    void report_geometry(WindowState& state);
    /// The window's web process went: the page loads again (in a view made anew when the engine
    /// went with it), or the stopped screen shows (shell/process_failures.h).
    void recover_view(const std::string& label, WebProcessFailure failure);
    /// WM_CLOSE: reports the request, then destroys the window; the last window is not
    /// destroyed but ends the loop, and goes after the services' exit hooks.
    void close_requested(WindowState& state);
    std::vector<std::string> labels() const;
    bool has_label(std::string_view label) const;

    // Bridge (main thread).
    void handle_bridge_message(WindowState& state, std::string_view body, std::string_view page_url,
                               OriginClass origin);
    void deliver_event(std::string_view event, const nlohmann::json& payload,
                       std::string_view only_label);
    std::uint64_t next_listener_id() { return ++m_listener_ids; }
    const OperationHandler* operation(std::string_view name) const;
    const CommandHandler& commands() const noexcept { return m_commands; }
    win32::LocalResponse serve_local(std::string_view url) const;

    const Context& context() const noexcept { return m_context; }
    const std::vector<Service>& services() const noexcept { return m_services; }
    HICON default_icon() const noexcept { return m_icon; }

    // Tray (main thread): kept until the loop ends, then its icon is removed.
    bool has_tray() const noexcept { return m_tray != nullptr; }
    TrayState* tray() const noexcept { return m_tray.get(); }
    void set_tray(std::unique_ptr<TrayState, TrayStateDeleter> tray) { m_tray = std::move(tray); }

    /// Runs `fn` on the main thread and waits for its result (directly when already there).
    template <class T>
    Result<T> call_on_main(std::function<Result<T>()> fn);

    /// Runs the queued tasks (the task window's message).
    void run_tasks();

private:
    void register_operations();
    void start_ready();
    /// The loop's end: queued tasks dropped, the tray gone, the services' exit hooks run (once).
    void say_goodbye();
    Result<void> create_declared_windows();

    Context m_context;
    std::vector<Service> m_services;
    CommandHandler m_commands;
    SetupHook m_setup;
    std::map<std::string, OperationHandler, std::less<>> m_operations;

    std::thread::id m_main_thread;
    std::atomic<bool> m_loop_alive{false};
    HWND m_task_window = nullptr;
    HANDLE m_interface_watch = nullptr; // NotifyIpInterfaceChange's, until the loop ends
    std::mutex m_tasks_lock;
    std::deque<std::function<void()>> m_tasks;

    mutable std::mutex m_labels_lock;
    std::vector<std::string> m_labels; // copy of the registry's keys, for other threads
    std::vector<std::unique_ptr<WindowState>> m_windows; // main thread, creation order
    HICON m_icon = nullptr;
    std::unique_ptr<TrayState, TrayStateDeleter> m_tray; // main thread
    std::uint64_t m_listener_ids = 0;
    int m_exit_code = 0;
    bool m_restart = false;
    bool m_quitting = false;
    bool m_said_goodbye = false; // the loop's end has been handled
    Goodbye m_goodbye;           // the services' exit hooks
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

/// The shell's own operations: events, page logging, window moves (operations_win32.cpp).
std::map<std::string, OperationHandler, std::less<>> core_operations();

} // namespace orlune::shell
