// SPDX-License-Identifier: MIT
// The application core: the run from the services' start to the last background task, the
// main-thread hand-off, windows by label, and the builder and handle that programs see.
#include "shell/app_core.h"

#include <cstdio>
#include <cstdlib>
#include <span>

#include "base/log.h"
#include "base/startup_trace.h"
#include "shell/operations.h"
#include "shell/services.h"

namespace orlune::shell {

namespace {

constexpr std::string_view kTarget = "orlune_shell";
constexpr std::string_view kWindowTarget = "orlune_shell::window";

} // namespace

[[noreturn]] void fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(101);
}

// ---- AppCore ------------------------------------------------------------------------------

AppCore::AppCore(Context context, std::vector<Service> services, CommandHandler commands, SetupHook setup,
                 std::unique_ptr<Backend> backend)
    : m_context(std::move(context)), m_services(std::move(services)), m_commands(std::move(commands)),
      m_setup(std::move(setup)), m_backend(std::move(backend)), m_main_thread(std::this_thread::get_id()) {
    m_loop_alive = true; // tasks posted from now on run once the loop runs
}

AppCore::~AppCore() = default;

std::optional<int> AppCore::start_services() {
    AppHandle app = handle();
    std::size_t started = 0;
    for (auto& service : m_services) {
        if (service.start) {
            auto outcome = service.start(app);
            if (!outcome)
                fatal(fmt::format("error while running the orlune desktop application: {}", outcome.error().message));
            if (outcome->end_process) {
                m_loop_alive = false;
                m_goodbye.say(std::span(m_services).first(started), app, outcome->exit_code);
                return outcome->exit_code;
            }
        }
        ++started;
    }
    return std::nullopt;
}

void AppCore::start_ready() {
    startup_trace::mark("loop-ready");
    for (const auto& declared : m_context.config.windows) {
        if (!declared.create) continue;
        if (auto created = create_window(window_options(declared)); !created)
            fatal(fmt::format("Failed to setup app: {}", created.error().message));
    }
    if (m_setup) {
        if (auto set_up = m_setup(handle()); !set_up)
            fatal(fmt::format("Failed to setup app: {}", set_up.error().message));
    }
}

int AppCore::run() {
    // Services start before the toolkit: a launch that a service ends (a second instance) opens
    // no display and touches none of the web view's folders.
    if (const auto ended = start_services()) return *ended;
    startup_trace::mark("services-started");
    if (auto built = m_backend->init(*this); !built)
        fatal(fmt::format("error while running the orlune desktop application: {}", built.error().message));
    m_operations = core_operations();
    for (const Service& service : m_services)
        for (const auto& [name, handler] : service.operations)
            if (!m_operations.emplace(name, handler).second)
                fatal(fmt::format("error while running the orlune desktop application: operation {} is "
                                  "offered by two services",
                                  name));

    // The start-up window's web view first: its web process comes up while the declared
    // windows are made and the setup step runs.
    if (const auto& warm = m_context.start_up_window) m_backend->prepare_view(warm->label, warm->address);
    (void)post([this] { start_ready(); });
    m_backend->loop_started(*this);
    m_backend->run_loop();
    m_loop_alive = false; // background tasks see quitting() from here on
    m_backend->loop_ended(*this);

    // The services say goodbye while the windows still open at exit exist (the window-state
    // service reads them); then those windows and the tray go.
    say_goodbye();
    m_backend->tear_down(*this);
    // Background tasks hold handles to this core. Waiting for them here means the last handle
    // is normally dropped on this thread; a task still running after the bound may drop it on its
    // own thread, so the toolkit lets go of its objects here, not in its destructor.
    const bool tasks_ended = wait_for_tasks(kTaskExitBound);
    m_backend->release(*this);
    if (m_restart) m_backend->start_again();
    if (!tasks_ended) {
        // Returning would run the static destructors while that task may still log or touch
        // them: end the process here, as an exit does, without them.
        ORLUNE_LOG(Warn, kTarget, "a background task did not end within {} s; exiting without it",
                   std::chrono::seconds(kTaskExitBound).count());
        std::fflush(nullptr);
        std::_Exit(m_exit_code);
    }
    std::fflush(stdout);
    return m_exit_code;
}

Result<void> AppCore::post(std::function<void()> task) {
    if (!m_loop_alive.load()) return fail("the event loop has ended");
    return m_backend->post([task = std::move(task)] {
        try {
            task();
        } catch (...) {
            ORLUNE_LOG(Error, kTarget, "a task posted to the main thread threw; ignored");
        }
    });
}

void AppCore::request_exit(int code, bool restart) {
    auto self = shared_from_this();
    auto quit = [self, code, restart] {
        if (self->m_quitting) return;
        self->m_quitting = true;
        self->m_exit_code = code;
        self->m_restart = restart;
        self->m_backend->quit();
    };
    if (on_main_thread()) quit();
    else (void)post(quit);
}

void AppCore::spawn(std::function<void()> task) {
    std::shared_ptr<BackgroundTasks> tasks = m_tasks;
    {
        std::lock_guard hold(tasks->lock);
        ++tasks->running;
    }
    auto sign_off = [tasks] {
        std::lock_guard hold(tasks->lock);
        --tasks->running;
        tasks->ended.notify_all();
    };
    try {
        std::thread([task = std::move(task), sign_off]() mutable {
            try {
                task();
            } catch (...) {
                ORLUNE_LOG(Error, kTarget, "a background task threw; ignored");
            }
            // The task and what it captured (handles to this core included) are released
            // before the exit learns that it has ended.
            task = nullptr;
            sign_off();
        }).detach();
    } catch (...) {
        sign_off();
        throw;
    }
}

bool AppCore::wait_for_tasks(std::chrono::milliseconds bound) {
    std::unique_lock hold(m_tasks->lock);
    return m_tasks->ended.wait_for(hold, bound, [this] { return m_tasks->running == 0; });
}

void AppCore::say_goodbye() {
    m_loop_alive = false;
    m_goodbye.say(m_services, handle(), m_exit_code);
}

void AppCore::end_session(std::string_view why) {
    if (m_goodbye.said(m_services)) return;
    ORLUNE_LOG(Info, kTarget, "{}; quitting", why);
    request_exit(0, false);
    say_goodbye();
}

void AppCore::display_lost() {
    forget_windows(); // an exit hook that asked a window would call into the dead connection
    m_loop_alive = false; // background tasks see quitting() and post nothing more
    // An exit already under way (Quit, process.exit, a signal) keeps its code.
    const int code = m_quitting ? m_exit_code : kDisplayLostExitCode;
    m_quitting = true;
    end_without_display(m_goodbye, m_services, handle(), code);
}

// ---- windows ------------------------------------------------------------------------------

Result<Window> AppCore::create_window(WindowOptions options) {
    if (options.label.empty()) return fail("a window needs a label");
    if (find(options.label)) return fail("a window labelled '{}' already exists", options.label);
    startup_trace::mark("window-create", options.label);
    ORLUNE_TRY(auto native, m_backend->create_window(*this, options));
    NativeWindow* raw = native.get();
    raw->label = options.label;
    raw->on_navigation = std::move(options.on_navigation);
    raw->on_page_load = std::move(options.on_page_load);
    raw->on_load_failed = std::move(options.on_load_failed);
    raw->on_authentication = std::move(options.on_authentication);
    raw->on_download = std::move(options.on_download);
    raw->on_permission = std::move(options.on_permission);
    raw->on_notification_clicked = std::move(options.on_notification_clicked);
    m_windows.push_back(std::move(native));
    {
        std::lock_guard lock(m_labels_lock);
        m_labels.push_back(options.label);
    }

    // The first page's request goes out first (nothing is painted before the window is shown);
    // then the services place the window before it is first shown, so it never jumps.
    const std::string label = options.label;
    Window window = window_handle(label);
    if (!options.url.empty()) {
        if (auto loaded = window.navigate(options.url); !loaded)
            ORLUNE_LOG(Error, kWindowTarget, "window {}: first load failed: {}", label, loaded.error().message);
    }
    const AppHandle app = handle();
    for (const Service& service : m_services)
        if (service.window_created) service.window_created(app, window);
    startup_trace::mark("window-hooks-done", label);
    if (find(label) == raw) m_backend->present(*raw, options);
    ORLUNE_LOG(Debug, kWindowTarget, "window {} created", label);
    startup_trace::mark("window-created", label);
    return window;
}

NativeWindow* AppCore::find(std::string_view label) {
    for (auto& window : m_windows)
        if (window->label == label) return window.get();
    return nullptr;
}

void AppCore::window_gone(const NativeWindow* window) {
    const auto owned = std::find_if(m_windows.begin(), m_windows.end(),
                                    [window](const auto& held) { return held.get() == window; });
    if (owned == m_windows.end()) return;
    const std::string label = window->label;
    {
        std::lock_guard lock(m_labels_lock);
        std::erase(m_labels, label);
    }
    std::unique_ptr<NativeWindow> going = std::move(*owned);
    m_windows.erase(owned);
    std::erase(m_page_log_summaries, label);
    going.reset();
    ORLUNE_LOG(Debug, kWindowTarget, "window {} closed", label);
    startup_trace::mark("window-closed", label);
    if (m_windows.empty()) request_exit(0, false);
}

bool AppCore::close_requested(const NativeWindow& window) {
    const std::string label = window.label;
    report_window_event(label, {WindowEvent::Kind::CloseRequested, {}, {}});
    if (!find(label)) return false; // a service closed it while hearing of the request
    // Closing the last window ends the program. The loop ends first and the window goes after
    // the services' exit hooks, as the windows a quit request leaves open do.
    if (m_windows.size() == 1) {
        request_exit(0, false);
        return false;
    }
    return true;
}

void AppCore::report_window_event(const std::string& label, const WindowEvent& event) {
    const Window window = window_handle(label);
    const AppHandle app = handle();
    for (const Service& service : m_services) {
        if (!service.window_event) continue;
        try {
            service.window_event(app, window, event);
        } catch (...) {
            ORLUNE_LOG(Error, kWindowTarget, "service {}: a window event handler threw; ignored", service.name);
        }
    }
}

void AppCore::report_system_event(SystemEvent event) { tell_system_event(m_services, handle(), event); }

std::vector<std::string> AppCore::labels() const {
    std::lock_guard lock(m_labels_lock);
    return m_labels;
}

bool AppCore::has_label(std::string_view label) const {
    std::lock_guard lock(m_labels_lock);
    return std::find(m_labels.begin(), m_labels.end(), label) != m_labels.end();
}

void AppCore::forget_windows() {
    std::lock_guard lock(m_labels_lock);
    m_labels.clear();
}

// ---- bridge -------------------------------------------------------------------------------

const OperationHandler* AppCore::operation(std::string_view name) const {
    const auto found = m_operations.find(name);
    return found == m_operations.end() ? nullptr : &found->second;
}

void AppCore::dispatch(Invocation call, std::shared_ptr<ReplySink> sink) {
    const std::string name = call.name;
    Responder responder(name, std::move(sink));
    const OperationHandler* handler = ops::is_service_operation(name) ? operation(name) : nullptr;
    route_request(handle(), call, std::move(responder), handler, m_context.access_policy, m_context.policy_listing,
                  m_commands);
}

void AppCore::deliver_event(std::string_view event, const nlohmann::json& payload, std::string_view only_label) {
    for (auto& window : m_windows) {
        if (!only_label.empty() && window->label != only_label) continue;
        for (const auto& [id, name] : window->listeners)
            if (name == event) window->deliver(event, id, payload);
    }
}

void AppCore::report_dropped_page_records(const std::string& label) {
    NativeWindow* window = find(label);
    if (!window) return;
    if (const std::uint64_t dropped = window->page_log.take_dropped(PageLogBudget::Clock::now()))
        ORLUNE_LOG(Warn, "webview", "window {}: {} page records dropped (at most {} a second)", label,
                   dropped, kPageRecordsPerSecond);
}

bool AppCore::admit_page_record(NativeWindow& window) {
    report_dropped_page_records(window.label);
    if (window.page_log.admit(PageLogBudget::Clock::now())) return true;
    if (std::find(m_page_log_summaries.begin(), m_page_log_summaries.end(), window.label) ==
        m_page_log_summaries.end()) {
        // Just past the end of the second that refused the record: its summary is due then,
        // even if the page writes nothing more.
        m_page_log_summaries.push_back(window.label);
        // Weakly: the backend keeps a timer that never fired until it goes, and the core owns it.
        m_backend->post_after(std::chrono::milliseconds(1100), [weak = weak_from_this(), label = window.label] {
            if (const auto self = weak.lock()) {
                std::erase(self->m_page_log_summaries, label);
                self->report_dropped_page_records(label);
            }
        });
    }
    return false;
}

// ---- AppBuilder ---------------------------------------------------------------------------

struct AppBuilder::Parts {
    std::vector<Service> services;
    CommandHandler commands;
    SetupHook setup;
};

AppBuilder::AppBuilder() : m_parts(std::make_unique<Parts>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::service(Service service) {
    m_parts->services.push_back(std::move(service));
    return *this;
}
AppBuilder& AppBuilder::commands(CommandHandler handler) {
    m_parts->commands = std::move(handler);
    return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
    m_parts->setup = std::move(hook);
    return *this;
}

int AppBuilder::run(const ContextFactory& make_context) && {
    Context context = build_context_on_big_stack(make_context);
    startup_trace::mark("context-built");
    auto core = std::make_shared<AppCore>(std::move(context), std::move(m_parts->services),
                                          std::move(m_parts->commands), std::move(m_parts->setup), make_backend());
    return core->run();
}

// ---- AppHandle ----------------------------------------------------------------------------

Result<void> AppHandle::run_on_main(std::function<void()> task) const {
    if (!m_core) return fail("no application");
    return m_core->post(std::move(task));
}

void AppHandle::spawn(std::function<void()> task) const {
    if (m_core) {
        m_core->spawn(std::move(task));
        return;
    }
    std::thread([task = std::move(task)] {
        try {
            task();
        } catch (...) {
            ORLUNE_LOG(Error, kTarget, "a background task threw; ignored");
        }
    }).detach();
}

bool AppHandle::quitting() const noexcept { return m_core && m_core->quitting(); }

void AppHandle::exit(int code) const {
    if (m_core) m_core->request_exit(code, false);
}

void AppHandle::restart() const {
    if (m_core) m_core->request_exit(0, true);
}

bool AppHandle::on_main_thread() const noexcept { return m_core && m_core->on_main_thread(); }

bool AppHandle::can_place_windows() const { return !m_core || m_core->backend().can_place_windows(); }

void AppHandle::prepare_window(std::string label, std::string address) const {
    if (!m_core) return;
    auto core = m_core;
    auto prepare = [core, label = std::move(label), address = std::move(address)] {
        if (!core->find(label)) core->backend().prepare_view(label, address);
    };
    if (core->on_main_thread()) prepare();
    else (void)core->post(std::move(prepare));
}

std::optional<Window> AppHandle::window(std::string_view label) const {
    if (!m_core || !m_core->has_label(label)) return std::nullopt;
    return m_core->window_handle(std::string(label));
}

std::vector<std::string> AppHandle::window_labels() const { return m_core ? m_core->labels() : std::vector<std::string>{}; }

Result<Window> AppHandle::create_window(WindowOptions options) const {
    if (!m_core) return fail("no application");
    auto core = m_core;
    return core->call_on_main<Window>(
        [core, options = std::move(options)]() mutable { return core->create_window(std::move(options)); });
}

Result<void> AppHandle::emit(std::string_view event, nlohmann::json payload) const {
    if (!m_core) return fail("no application");
    auto core = m_core;
    auto deliver = [core, event = std::string(event), payload = std::move(payload)] {
        core->deliver_event(event, payload, {});
    };
    if (core->on_main_thread()) {
        deliver();
        return {};
    }
    return core->post(std::move(deliver));
}

const config::Icon& AppHandle::default_window_icon() const { return m_core->context().default_icon; }
const config::ShellConfig& AppHandle::config() const { return m_core->context().config; }

} // namespace orlune::shell
