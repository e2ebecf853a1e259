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
#include "shell/app_core.h"
#include "shell/backend.h"
#include "shell/process_failures.h"
#include "shell/goodbye.h"
#include "shell/win32/webview.h"

namespace orlune::shell {

/// One top-level window with its web view. Main thread only.
struct WindowState final : NativeWindow {
    AppCore* core = nullptr;
    HWND hwnd = nullptr;
    std::unique_ptr<win32::WebView> view;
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
    /// What the view was made from, to make it again when the engine's process went.
    win32::WebViewSettings view_settings;
    win32::WebViewEvents view_events;
    std::vector<PageScript> view_scripts;
    /// The address of the page the view shows (its last top-level start).
    std::string shown_url;

    // NativeWindow (window_win32.cpp).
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
    void deliver(std::string_view event, std::uint64_t id, const nlohmann::json& payload) override; // bridge_win32.cpp
    void begin_drag() override;
};

/// The tray's state (tray_win32.cpp).
struct TrayState;
void destroy_tray(TrayState* state) noexcept;
struct TrayStateDeleter {
    void operator()(TrayState* state) const noexcept { destroy_tray(state); }
};

/// The Windows side of the application: the message loop with its task window, the windows'
/// class and icon, the tray, and the watch on the network.
class Win32Backend final : public Backend {
public:
    ~Win32Backend() override;

    Result<void> init(AppCore& core) override; // app_win32.cpp
    void run_loop() override;
    void quit() override;
    Result<void> post(std::function<void()> task) override;
    void post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
    bool can_place_windows() const override { return true; } // windows go where they are asked
    /// The WebView2 environment and controller are made with the window; nothing is made ahead:
    /// a controller needs its window, which the window-state service places before it is first
    /// shown, the browser process starts with the splash's view anyway, and the runtime opens no
    /// connection for a navigation it has not been asked to make (docs/performance.md).
    void prepare_view(const std::string&, const std::string&) override {}
    Result<std::unique_ptr<NativeWindow>> create_window(AppCore& core, WindowOptions& options) override; // window_win32.cpp
    void present(NativeWindow& window, const WindowOptions& options) override;                          // window_win32.cpp
    void loop_started(AppCore& core) override;
    void loop_ended(AppCore& core) override;
    void tear_down(AppCore& core) override;
    void release(AppCore&) override {}
    void start_again() override;

    /// The task window's messages: the queued tasks, the timers of post_after.
    void run_tasks();
    void run_timer(UINT_PTR id);
    /// Queued tasks are dropped and the tray's icon leaves the notification area: the loop has
    /// ended, or the session is ending and the process may go at any moment.
    void stop();

    HICON default_icon() const noexcept { return m_icon; }

    // Tray (main thread): kept until the loop ends, then its icon is removed.
    bool has_tray() const noexcept { return m_tray != nullptr; }
    TrayState* tray() const noexcept { return m_tray.get(); }
    void set_tray(std::unique_ptr<TrayState, TrayStateDeleter> tray) { m_tray = std::move(tray); }

private:
    AppCore* m_core = nullptr;
    HWND m_task_window = nullptr;
    HANDLE m_interface_watch = nullptr; // NotifyIpInterfaceChange's, until the loop ends
    std::mutex m_tasks_lock;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopped = false;             // under m_tasks_lock: nothing is queued any more
    std::map<UINT_PTR, std::function<void()>> m_timers; // main thread
    UINT_PTR m_next_timer = 1;
    HICON m_icon = nullptr;
    std::unique_ptr<TrayState, TrayStateDeleter> m_tray; // main thread
};

/// The Windows backend of `core`.
inline Win32Backend& win32_backend(AppCore& core) noexcept { return static_cast<Win32Backend&>(core.backend()); }
/// The window labelled `label`, or the one of `hwnd`, if any.
inline WindowState* find_window(AppCore& core, std::string_view label) { return static_cast<WindowState*>(core.find(label)); }
WindowState* find_window(AppCore& core, HWND hwnd); // window_win32.cpp

/// A bridge request from the window's top document (bridge_win32.cpp).
void handle_bridge_message(AppCore& core, WindowState& state, std::string_view body, std::string_view page_url,
                           OriginClass origin);
/// The local origin's answer to `url`.
win32::LocalResponse serve_local(const AppCore& core, std::string_view url);

} // namespace orlune::shell
