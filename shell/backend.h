// SPDX-License-Identifier: MIT
// What a toolkit backend supplies to the application core (shell/app_core.h): the event loop,
// the main-thread hand-off, and native windows with their web views. No toolkit type appears
// here; shell/gtk and shell/win32 implement these interfaces, and the unit tests a fake one.
// Every member is pure virtual: a backend that misses one does not compile.
//
// Threads: everything here is called on the main thread, except Backend::post.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/app.h"
#include "shell/page_log.h"
#include "shell/process_failures.h"

namespace orlune::shell {

/// A window with its web view, as the core keeps it: the portable half of its state, and the
/// operations its backend carries out with the toolkit.
class NativeWindow {
public:
    virtual ~NativeWindow() = default;

    // ---- the portable half (main thread) ----
    std::string label;
    NavigationHandler on_navigation;
    PageLoadHandler on_page_load;
    LoadFailedHandler on_load_failed;
    AuthenticationHandler on_authentication;
    DownloadHandler on_download;
    PermissionHandler on_permission;
    std::function<void()> on_notification_clicked;
    /// Listener id -> event name, for the document now shown (cleared for each new document).
    std::map<std::uint64_t, std::string> listeners;
    /// What the window's pages may write to the log (shell/page_log.h).
    PageLogBudget page_log;
    /// The web process's recent failures (shell/process_failures.h).
    ProcessFailures process_failures;

    // ---- the backend's half ----
    /// Loads `url` (absolute) after asking the window's navigation handler; a refusal is no error.
    virtual Result<void> navigate(const std::string& url) = 0;
    virtual void unminimize() = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void focus() = 0;
    /// Asks the window to close, as the user's close button does.
    virtual void close() = 0;
    virtual Size inner_size() = 0;
    virtual Position outer_position() = 0;
    virtual bool is_maximized() = 0;
    virtual bool is_minimized() = 0;
    virtual bool is_visible() = 0;
    virtual bool is_decorated() = 0;
    virtual bool is_fullscreen() = 0;
    virtual std::optional<Monitor> current_monitor() = 0;
    virtual std::vector<Monitor> available_monitors() = 0;
    virtual void set_position(Position position) = 0;
    virtual void set_inner_size(Size size) = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual void toggle_maximize() = 0;
    virtual Result<void> set_fullscreen(bool fullscreen) = 0;
    virtual void set_decorations(bool decorations) = 0;
    /// Hands listener `id`'s event to the page, in the backend's message form.
    virtual void deliver(std::string_view event, std::uint64_t id, const nlohmann::json& payload) = 0;
    /// Starts moving the window with the pointer (a drag region was pressed).
    virtual void begin_drag() = 0;
};

/// The facts of the operating system that pages may read ("os.*").
struct OsFacts {
    std::string type;     ///< "linux", "windows"
    std::string family;   ///< "unix", "windows"
    std::string version;  ///< the system's version
    std::string arch;     ///< "x86_64", …
    std::string eol;      ///< "\n", "\r\n"
    std::string exe_extension; ///< "", "exe"
    std::optional<std::string> locale; ///< BCP 47 ("de-AT"), none when unknown
};

class AppCore;

/// The toolkit side of the application.
class Backend {
public:
    virtual ~Backend() = default;

    /// The toolkit and the web engine's shared state (after the services have started).
    virtual Result<void> init(AppCore& core) = 0;
    /// Runs the event loop until quit(). Before it blocks, the core's first task is queued.
    virtual void run_loop() = 0;
    /// Ends the event loop. Main thread.
    virtual void quit() = 0;
    /// Queues `task` for the main thread; any thread. Fails when the loop cannot be woken.
    virtual Result<void> post(std::function<void()> task) = 0;
    /// Runs `task` on the main thread once `delay` has passed (if the loop still runs). Main thread.
    virtual void post_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    /// See AppHandle::can_place_windows; any thread, also before init().
    virtual bool can_place_windows() const = 0;
    /// See AppHandle::prepare_window (main thread; also between init() and the loop's start);
    /// nothing where the toolkit cannot.
    virtual void prepare_view(const std::string& label, const std::string& address) = 0;
    /// Builds the native window and its web view from `options` (whose handlers the core has
    /// already taken into the window); not yet shown, no page loaded.
    virtual Result<std::unique_ptr<NativeWindow>> create_window(AppCore& core, WindowOptions& options) = 0;
    /// The window was built and the services placed it: show it as `options` say.
    virtual void present(NativeWindow& window, const WindowOptions& options) = 0;
    /// The loop runs: start watching the system (network, sleep).
    virtual void loop_started(AppCore& core) = 0;
    /// The loop has ended, before the services' exit hooks: stop watching, report what has not
    /// been reported yet (a move that had not settled).
    virtual void loop_ended(AppCore& core) = 0;
    /// After the exit hooks: the windows still open are destroyed (through AppCore::window_gone),
    /// and the tray and unfinished downloads go.
    virtual void tear_down(AppCore& core) = 0;
    /// After the background tasks ended (or the exit stopped waiting): the toolkit's shared objects
    /// go, on the main thread (a task may hold the last handle to the core).
    virtual void release(AppCore& core) = 0;
    /// Starts this program again with the same arguments (after a restart request).
    virtual void start_again() = 0;
};

/// The backend of this build (shell/gtk or shell/win32).
std::unique_ptr<Backend> make_backend();

/// The running system's facts (each platform's file).
OsFacts os_facts();

} // namespace orlune::shell
