// SPDX-License-Identifier: MIT
// The web-view shell: the application builder, the application handle and windows by label.
// No toolkit type appears here; the backend (shell/gtk on Linux) implements these types.
//
// Geometry: every size and position of windows and monitors is in physical pixels (the GTK
// backend multiplies GTK's logical values by the window's scale factor).
//
// Threads: the event loop owns the main thread. `AppHandle` and `Window` may be copied to and
// used from any thread; window operations called off the main thread are posted to it (setters
// return once posted, getters wait for the answer, so never call a getter from a thread the
// main thread is waiting on).
#pragma once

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
#include "config/shell_config.h"
#include "shell/assets.h"
#include "shell/browsing.h"
#include "shell/bridge.h"
#include "shell/downloads.h"
#include "shell/opener.h"
#include "shell/permissions.h"

namespace orlune::shell {

class AppCore; // the backend's application state

enum class PageLoadEvent { Started, Finished };

struct Position {
    int x = 0;
    int y = 0;
    bool operator==(const Position&) const = default;
};
struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};
struct Monitor {
    std::string name;
    Position position; ///< top-left corner on the virtual screen
    Size size;
    double scale_factor = 1;
};

/// Something that happened to a window, reported to the services' window_event hooks.
struct WindowEvent {
    enum class Kind {
        Moved,          ///< `position` is the new outer position
        Resized,        ///< `size` is the new inner size
        CloseRequested, ///< the user or Window::close asked to close it; it is still there
    };
    Kind kind;
    Position position;
    Size size;
};

/// Called for every top-level navigation of the window's web view with the target address;
/// false cancels it. Never called for navigations inside sub-frames. Main thread.
using NavigationHandler = std::function<bool(std::string_view url)>;
/// Called when the top-level page starts loading and when it has finished (committed and
/// loaded; a navigation that was cancelled reports no Finished). Main thread.
using PageLoadHandler = std::function<void(PageLoadEvent event, std::string_view url)>;

/// Why a top-level load failed.
enum class LoadFailure {
    Network, ///< the server was not reached or the connection broke: the name did not resolve,
             ///< the connection was refused, reset, timed out or cut, TLS failed
    Other,   ///< anything else (a cancelled load is not reported at all)
};
/// Called when a top-level load of `url` fails; true: the handler shows something of its own
/// in the window, and the engine's error page is not shown. Main thread.
using LoadFailedHandler = std::function<bool(std::string_view url, LoadFailure failure)>;

/// Called when a server asks for credentials (HTTP authentication) for a load in the window,
/// with the server's origin ("https://host:port"); false cancels the request (nobody is asked and
/// the load of that resource stops); true leaves it to the engine, which asks the user.
/// Requests of a proxy server always go to the engine. Main thread.
using AuthenticationHandler = std::function<bool(std::string_view origin)>;

/// Everything a window is built from.
struct WindowOptions {
    std::string label;
    std::string url; ///< absolute address, or a local page such as "splash.html"
    std::string title;
    Size inner_size{800, 600};
    std::optional<Size> min_inner_size;
    bool centered = false;
    bool visible = true;
    bool decorations = true;
    bool resizable = true;
    bool always_on_top = false;
    bool focused = true;
    bool skip_taskbar = false;
    /// Run at the start of every document of the top frame (never in sub-frames), before the
    /// document's own scripts, in the page's own script world.
    std::vector<std::string> init_scripts;
    NavigationHandler on_navigation;
    PageLoadHandler on_page_load;
    LoadFailedHandler on_load_failed; ///< empty: the engine's error page shows every failure
    AuthenticationHandler on_authentication; ///< empty: every request goes to the engine
    /// Downloads started by the window's pages; without a `decide` handler every one is cancelled.
    DownloadHandler on_download;
    /// Reload, history, zoom, print and find by the usual keys (shell/browsing.h); none without.
    std::optional<BrowsingOptions> browsing;
    /// What the window's pages ask of the system (shell/permissions.h); empty: everything denied.
    PermissionHandler on_permission;
    /// The user clicked a web notification of the window's pages, before the page hears of it
    /// (its click handler runs after this). Main thread.
    std::function<void()> on_notification_clicked;
};

/// The options of a statically declared window of the configuration.
WindowOptions window_options(const config::WindowConfig& window);

/// A window, by label. Holding one does not keep the window alive: each operation looks the
/// label up and fails with "no window labelled …" once the window is gone.
class Window {
public:
    const std::string& label() const noexcept { return m_label; }

    /// Loads `url` (absolute, or a local page) into the web view, after asking the window's
    /// navigation handler; a refusal is not an error.
    Result<void> navigate(std::string_view url) const;
    Result<void> unminimize() const;
    Result<void> show() const;
    Result<void> hide() const;
    /// Brings the window to the front with the keyboard focus. A minimised window stays
    /// minimised (unminimize() first to restore it).
    Result<void> focus() const;
    /// Asks the window to close; closing the last window ends the event loop with code 0.
    Result<void> close() const;

    Result<Size> inner_size() const;
    Result<Position> outer_position() const;
    Result<bool> is_maximized() const;
    Result<bool> is_minimized() const;
    Result<bool> is_visible() const;
    Result<bool> is_decorated() const;
    Result<bool> is_fullscreen() const;
    /// The monitor showing most of the window, if any.
    Result<std::optional<Monitor>> current_monitor() const;
    /// Every monitor of the window's display.
    Result<std::vector<Monitor>> available_monitors() const;

    Result<void> set_position(Position position) const;
    Result<void> set_inner_size(Size size) const;
    Result<void> maximize() const;
    Result<void> unmaximize() const;
    Result<void> toggle_maximize() const;
    Result<void> set_fullscreen(bool fullscreen) const;
    Result<void> set_decorations(bool decorations) const;

    /// Sends a named event to this window's pages only.
    Result<void> emit(std::string_view event, nlohmann::json payload) const;

private:
    friend class AppHandle;
    friend class AppCore;
    Window(std::shared_ptr<AppCore> core, std::string label);

    std::shared_ptr<AppCore> m_core;
    std::string m_label;
};

/// The generated context: what the program hands the shell to build the application from.
struct Context {
    config::ShellConfig config;
    AccessPolicy access_policy;    ///< decides every service operation
    PolicyListing policy_listing;  ///< every operation the policy names, granted or not
    OpenerScope opener_scope;      ///< addresses "opener.open_url" accepts
    AssetResolver assets;          ///< the local origin's files
    config::Icon default_icon{};   ///< for windows without an icon of their own
    /// Print every frame's console messages and script errors to standard output (test builds).
    bool console_to_stdout = false;
    /// Run web processes in WebKit's bubblewrap sandbox. Where the system cannot (no bubblewrap,
    /// no namespaces for it) they run without it, and one Info line says why.
    bool sandbox_web_processes = false;
    /// The local page a window shows when its web process failed ProcessFailures::kLimit times
    /// within ProcessFailures::kSpan (shell/process_failures.h), with the address it showed in its
    /// "address" query parameter. Empty: the window loads its address again every time.
    std::string stopped_page;
    /// The pages' background colour ("#rrggbb"): every window and web view shows it until its
    /// page paints, so no window flashes white. Empty: the toolkit's own.
    std::string page_background;
    /// Spell checking in editable fields, in these languages ("en_US", "de", in order of
    /// preference); those without an installed dictionary are left out. Empty: off. Linux only:
    /// the WebView2 runtime checks spelling by itself, in the system's languages.
    std::vector<std::string> spell_checking_languages;
    /// Origins ("https://host") whose pages may show notifications without asking, for this run
    /// (Linux; on Windows each request goes to the window's permission handler). Each notification
    /// becomes a desktop notification (shell/notifications.h).
    std::vector<std::string> notification_origins;
    /// Fake cameras and microphones in every web view (test builds), so that pages can ask for them
    /// on machines that have none.
    bool fake_capture_devices = false;
    /// The window the program creates once start-up knows its first page (the main window, after
    /// the probe), and where that page will most likely come from. Its web view is prepared as
    /// AppHandle::prepare_window does, right after the engine is set up and before the declared
    /// windows and the setup step, so that the slowest part of start-up (a sandboxed web
    /// process coming up, the connection to the host) runs alongside everything else.
    struct StartUpWindow {
        std::string label;
        std::string address;
    };
    std::optional<StartUpWindow> start_up_window;
};

/// The running application. Cheap to copy, usable from any thread.
class AppHandle {
public:
    AppHandle() = default; ///< an empty handle; only for tests of code that never calls it

    /// Queues `task` to run on the main thread. Fails only when the event loop is gone.
    Result<void> run_on_main(std::function<void()> task) const;
    /// Runs `task` on a new detached background thread. When the event loop ends, the exit
    /// waits a few seconds for such tasks before the process ends; they should watch
    /// `quitting()` and stop early.
    void spawn(std::function<void()> task) const;
    /// True once the event loop has ended (the program is quitting): background work stops.
    bool quitting() const noexcept;
    /// Ends the event loop; the process exits with `code` after the services' exit hooks.
    void exit(int code) const;
    /// Ends the event loop like exit(0), then starts this program again with the same arguments.
    void restart() const;
    /// True on the thread that runs the event loop.
    bool on_main_thread() const noexcept;
    /// False where the window system places windows itself and ignores the program's positions
    /// (Wayland): then Window::set_position does nothing and positions mean nothing.
    bool can_place_windows() const;

    /// The window with this label, if it exists now.
    std::optional<Window> window(std::string_view label) const;
    /// Labels of every window, in creation order.
    std::vector<std::string> window_labels() const;
    /// Builds a window with its web view. Fails when the label is taken or the window cannot be
    /// built. Off the main thread this waits for the main thread.
    Result<Window> create_window(WindowOptions options) const;
    /// Gets the web view of the window labelled `label` ready before the window is created:
    /// its web process starts now and a connection to the host of `address` (where its first
    /// page will come from; may be empty) is opened, so that creating the window leaves only
    /// the page's own request. Nothing shows and nothing is requested. Posted from other
    /// threads; does nothing where the backend cannot (Windows) or when such a window exists.
    /// Context::start_up_window does this for the start-up window before any window exists.
    void prepare_window(std::string label, std::string address) const;

    /// Sends a named event with a JSON payload to every page listening to it.
    Result<void> emit(std::string_view event, nlohmann::json payload) const;

    const config::Icon& default_window_icon() const;
    const config::ShellConfig& config() const;

private:
    friend class AppCore;
    explicit AppHandle(std::shared_ptr<AppCore> core) : m_core(std::move(core)) {}
    std::shared_ptr<AppCore> m_core;
};

/// What the system tells the program: the machine's network changed (a connection came or
/// went, an address changed), or the machine woke up from sleep.
enum class SystemEvent { NetworkChanged, Resumed };

/// What a service's start hook decides.
struct ServiceStart {
    bool end_process = false; ///< true: the process ends now with `exit_code`
    int exit_code = 0;
};

/// A script a service adds to the pages of every window, in the page's own world, before the
/// page's scripts run.
struct PageScript {
    std::string source;
    bool local_pages_only = false; ///< only on the shell's own origin
};

/// A service: hooks the shell calls on the main thread, the page operations it answers and the
/// scripts it adds to pages. Any of them may be empty.
struct Service {
    std::string name;
    /// At build time, in registration order, before the toolkit and the event loop start (no
    /// window or display exists yet). An error is fatal.
    std::function<Result<ServiceStart>(const AppHandle& app)> start;
    /// Right after each window is built, before it is first shown and before its first page
    /// loads: geometry set here is where the window appears.
    std::function<void(const AppHandle& app, const Window& window)> window_created;
    /// A window moved, was resized or is asked to close (see WindowEvent).
    std::function<void(const AppHandle& app, const Window& window, const WindowEvent& event)> window_event;
    /// The system's news (see SystemEvent), from the event loop's start on.
    std::function<void(const AppHandle& app, SystemEvent event)> system_event;
    /// When the event loop has ended, with the exit code. Every window open at that moment
    /// still exists (after a quit request, and the last window after its close request) and
    /// is destroyed after every exit hook has run.
    std::function<void(const AppHandle& app, int exit_code)> exit;
    /// Operation name (shell/operations.h) -> handler; pages reach them through the access policy.
    std::map<std::string, OperationHandler, std::less<>> operations;
    /// Added to every page, in registration order of the services.
    std::vector<PageScript> page_scripts;
};

/// Runs once when the event loop is ready, after the statically declared windows exist.
using SetupHook = std::function<Result<void>(const AppHandle& app)>;
/// Builds the generated context. Runs on a thread of its own with an 8 MiB stack.
using ContextFactory = std::function<Context()>;

/// Collects the services, the command handler and the setup step, then builds and runs.
class AppBuilder {
public:
    AppBuilder();
    ~AppBuilder();
    AppBuilder(AppBuilder&&) noexcept;
    AppBuilder& operator=(AppBuilder&&) noexcept;

    /// Registers a service; services start in registration order.
    AppBuilder& service(Service service);
    /// Installs the handler of the program's own commands.
    AppBuilder& commands(CommandHandler handler);
    /// Installs the setup step.
    AppBuilder& setup(SetupHook hook);

    /// Builds the context on a thread with an 8 MiB stack, builds the application, starts the
    /// services and runs the event loop until it ends; returns the process exit code. Fatal
    /// failures end the process (status 101) with their message on standard error:
    /// "unable to create thread with 8MiB stack", "the generated context failed during creation"
    /// (then the factory's exception text, if any, on the next line), "error while running the
    /// orlune desktop application", "Failed to setup app: {}".
    int run(const ContextFactory& make_context) &&;

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace orlune::shell
