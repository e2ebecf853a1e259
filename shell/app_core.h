// SPDX-License-Identifier: MIT
// The application core, written once for both backends: the services and their start and exit
// hooks, the page operations, the window registry, background tasks, the main-thread hand-off,
// exit requests and event delivery. The toolkit's part is a Backend (shell/backend.h). Internal to
// the shell: programs use AppBuilder, AppHandle and Window (shell/app.h).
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

#include "shell/app.h"
#include "shell/backend.h"
#include "shell/bridge.h"
#include "shell/goodbye.h"

namespace orlune::shell {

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

/// Ends the process with status 101 and `message` on standard error (the builder's fatal paths).
[[noreturn]] void fatal(std::string_view message);

class AppCore : public std::enable_shared_from_this<AppCore> {
public:
    AppCore(Context context, std::vector<Service> services, CommandHandler commands, SetupHook setup,
            std::unique_ptr<Backend> backend);
    ~AppCore();

    AppHandle handle() { return AppHandle(shared_from_this()); }
    /// The core behind a handle (null for an empty handle).
    static AppCore* of(const AppHandle& app) noexcept { return app.m_core.get(); }
    Window window_handle(std::string label) { return Window(shared_from_this(), std::move(label)); }
    bool on_main_thread() const noexcept { return std::this_thread::get_id() == m_main_thread; }
    /// True once the event loop has ended: background tasks stop early, nothing more is posted.
    bool quitting() const noexcept { return !m_loop_alive.load(); }
    Backend& backend() noexcept { return *m_backend; }

    /// The whole run: the services start (before the toolkit: a service may end the process, a
    /// second instance, before any display is opened), the backend and the operations are made,
    /// the loop runs, the services say goodbye, the windows go, background tasks are waited for.
    /// Returns the exit code.
    int run();

    Result<void> post(std::function<void()> task);
    void request_exit(int code, bool restart);
    /// Runs `task` on a new detached thread, counted until it ends.
    void spawn(std::function<void()> task);
    /// Runs `fn` on the main thread and waits for its result (directly when already there).
    template <class T>
    Result<T> call_on_main(std::function<Result<T>()> fn);

    /// The session ends (logoff, shutdown, an installer's request): the services say goodbye now,
    /// as at the end of the loop (the system may end the process as soon as it is told), and the
    /// loop is asked to end with 0. `why` goes to the log.
    void end_session(std::string_view why);
    /// Runs the exit hooks of the services that have not said goodbye yet (once per service).
    void say_goodbye();
    /// The display server went away: the windows are forgotten (no hook may reach the toolkit),
    /// the services that have not said goodbye do, and the process ends (shell/goodbye.h).
    /// Called from the toolkit's callback for the lost connection.
    [[noreturn]] void display_lost();
    int exit_code() const noexcept { return m_exit_code; }

    // Windows (main thread).
    Result<Window> create_window(WindowOptions options);
    NativeWindow* find(std::string_view label);
    const std::vector<std::unique_ptr<NativeWindow>>& windows() const noexcept { return m_windows; }
    std::size_t window_count() const noexcept { return m_windows.size(); }
    /// The backend's window was destroyed: it leaves the registry (the last one ends the loop).
    void window_gone(const NativeWindow* window);
    /// The user or Window::close asked `window` to close: the services hear of it; true when the
    /// backend should now destroy it. The last window is not destroyed but ends the loop (it goes
    /// after the services' exit hooks), and one a service closed meanwhile is gone already.
    bool close_requested(const NativeWindow& window);
    /// Hands a window event to every service that watches windows.
    void report_window_event(const std::string& label, const WindowEvent& event);
    /// Hands the system's news to every service that listens for it.
    void report_system_event(SystemEvent event);
    /// Labels of every window, in creation order; any thread.
    std::vector<std::string> labels() const;
    bool has_label(std::string_view label) const;
    /// Hides every window from the services (AppHandle::window answers none): the display has
    /// gone, and nothing may ask the toolkit any more.
    void forget_windows();

    // Bridge (main thread).
    /// A page's request, parsed, with who asked filled in by the backend: routed through the
    /// access policy to an operation or the program's commands; the answer goes to `sink`.
    void dispatch(Invocation call, std::shared_ptr<ReplySink> sink);
    void deliver_event(std::string_view event, const nlohmann::json& payload, std::string_view only_label);
    std::uint64_t next_listener_id() { return ++m_listener_ids; }
    const OperationHandler* operation(std::string_view name) const;
    /// Whether one more record from `window`'s pages may reach the log now; those that may not are
    /// counted and reported in one line once their second is over.
    bool admit_page_record(NativeWindow& window);

    const Context& context() const noexcept { return m_context; }
    const std::vector<Service>& services() const noexcept { return m_services; }

private:
    std::optional<int> start_services();
    void start_ready();
    /// Waits until every background task has ended, at most `bound`; false if some still run.
    bool wait_for_tasks(std::chrono::milliseconds bound);
    void report_dropped_page_records(const std::string& label);

    Context m_context;
    std::vector<Service> m_services;
    CommandHandler m_commands;
    SetupHook m_setup;
    std::unique_ptr<Backend> m_backend;
    std::map<std::string, OperationHandler, std::less<>> m_operations;

    std::thread::id m_main_thread;
    std::atomic<bool> m_loop_alive{false};
    mutable std::mutex m_labels_lock;
    std::vector<std::string> m_labels; // copy of the registry's keys, for other threads
    std::shared_ptr<BackgroundTasks> m_tasks = std::make_shared<BackgroundTasks>();
    std::vector<std::unique_ptr<NativeWindow>> m_windows; // main thread, creation order
    std::vector<std::string> m_page_log_summaries;        // windows whose summary is due
    Goodbye m_goodbye;
    std::uint64_t m_listener_ids = 0;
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

/// The shell's own operations: events, page logging, window moves.
std::map<std::string, OperationHandler, std::less<>> core_operations();

/// Runs the context factory on a thread with an 8 MiB stack and waits for it (each platform's).
Context build_context_on_big_stack(const ContextFactory& factory);

} // namespace orlune::shell
