// SPDX-License-Identifier: MIT
// The application: builder, event loop, main-thread hand-off, exit and restart.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>

#include <gio/gio.h>
#include <glib-unix.h>
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>

#include "base/log.h"
#include "base/paths.h"
#include "base/startup_trace.h"
#include "shell/gtk/core.h"
#include "shell/services.h"

namespace orlune::shell {

namespace {

constexpr std::string_view kTarget = "orlune_shell";
constexpr std::size_t kContextStackBytes = 8388608; // 8 MiB

[[noreturn]] void fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stdout);
    std::exit(101);
}

struct ContextJob {
    const ContextFactory* factory;
    std::optional<Context> context;
};

void* build_context(void* data) noexcept {
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->context.emplace((*job->factory)());
    } catch (const std::exception& error) {
        // The fixed line first, then the reason (for example a refused build setting).
        std::fprintf(stderr, "the generated context failed during creation\n%s\n", error.what());
        std::_Exit(101);
    } catch (...) {
        std::fputs("the generated context failed during creation\n", stderr);
        std::_Exit(101);
    }
    return nullptr;
}

/// Runs the context factory on a thread with an 8 MiB stack and waits for it.
Context build_context_on_big_stack(const ContextFactory& factory) {
    ContextJob job{&factory, std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int status = pthread_attr_setstacksize(&attributes, kContextStackBytes);
    pthread_t thread{};
    if (status == 0) status = pthread_create(&thread, &attributes, &build_context, &job);
    pthread_attr_destroy(&attributes);
    if (status != 0)
        fatal(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(status)));
    pthread_setname_np(thread, "orlune-context");
    pthread_join(thread, nullptr);
    return std::move(*job.context);
}

/// Whether WebKit's web-process sandbox can run on this system: WebKit starts the web processes
/// through bubblewrap and the D-Bus proxy at these fixed places, and bubblewrap needs new PID,
/// network, IPC and UTS namespaces (without root, that takes unprivileged user namespaces).
/// Trying once costs a few milliseconds and answers all of it; the error says what is missing.
Result<void> check_web_process_sandbox() {
    static constexpr const char* kBubblewrap = "/usr/bin/bwrap";
    static constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";
    for (const char* program : {kBubblewrap, kDbusProxy})
        if (!g_file_test(program, G_FILE_TEST_IS_EXECUTABLE)) return fail("{} is missing", program);
    const char* argv[] = {kBubblewrap, "--unshare-pid", "--unshare-net", "--unshare-ipc",
                          "--unshare-uts", "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev",
                          "true", nullptr};
    gchar* errors = nullptr;
    gint status = 0;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
                      nullptr, nullptr, nullptr, &errors, &status, &error)) {
        std::string reason = error->message;
        g_error_free(error);
        return fail("{} cannot run: {}", kBubblewrap, reason);
    }
    std::string said = errors ? errors : "";
    g_free(errors);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    if (!g_spawn_check_wait_status(status, nullptr))
        return fail("{} cannot make its namespaces: {}", kBubblewrap,
                    said.empty() ? "it failed" : said);
    return {};
}

/// WebKit's sandbox gives the web processes a proxy of the session bus that
/// DBUS_SESSION_BUS_ADDRESS names. When that names a socket that is not there (a session whose bus
/// has gone), the proxy cannot start and neither can any web process: every window stays blank.
/// Such an address is dropped, so the web processes start without a bus, as they would in a
/// session without one. Any other address is left to the bus library.
void forget_missing_session_bus() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    static constexpr std::string_view kUnixPath = "unix:path=";
    if (!address || !std::string_view(address).starts_with(kUnixPath)) return;
    const std::string_view rest = std::string_view(address).substr(kUnixPath.size());
    if (rest.find_first_of(",;") != std::string_view::npos) return; // more than a plain path
    if (!g_file_test(std::string(rest).c_str(), G_FILE_TEST_EXISTS))
        g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

/// This program's own arguments (without the program path), for a restart.
std::vector<std::string> own_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::string current;
    for (char c : all) {
        if (c == '\0') {
            arguments.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!arguments.empty()) arguments.erase(arguments.begin());
    return arguments;
}

void start_again() {
    std::vector<char> exe(4096);
    // In an AppImage, /proc/self/exe is the binary inside the image's mount, which goes away
    // with this process and is the old release after a self-update: start the image itself.
    if (const auto image = paths::running_appimage()) {
        const std::string path = image->string();
        exe.assign(path.c_str(), path.c_str() + path.size() + 1);
    } else {
        const ssize_t length = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
        if (length <= 0) {
            ORLUNE_LOG(Error, kTarget, "restart: cannot find the executable: {}",
                       std::strerror(errno));
            return;
        }
        exe[static_cast<std::size_t>(length)] = '\0';
    }
    std::vector<std::string> arguments = own_arguments();
    std::vector<char*> argv;
    argv.push_back(exe.data());
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                       &error)) {
        ORLUNE_LOG(Error, kTarget, "restart failed: {}", error->message);
        g_error_free(error);
    }
}

GdkPixbuf* pixbuf_from_icon(const config::Icon& icon) {
    if (icon.width == 0 || icon.height == 0 ||
        icon.rgba.size() < static_cast<std::size_t>(icon.width) * icon.height * 4)
        return nullptr;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                  static_cast<int>(icon.width),
                                                  static_cast<int>(icon.height),
                                                  static_cast<int>(icon.width * 4));
    g_bytes_unref(bytes);
    return pixbuf;
}

} // namespace

// ---- AppCore ------------------------------------------------------------------------------

AppCore::AppCore(Context context, std::vector<Service> services, CommandHandler commands,
                 SetupHook setup)
    : m_context(std::move(context)), m_services(std::move(services)),
      m_commands(std::move(commands)), m_setup(std::move(setup)),
      m_main_thread(std::this_thread::get_id()) {
    m_loop_alive = true; // tasks posted from now on run once the loop runs
}

AppCore::~AppCore() {
    // Normally released on the main thread at the end of run(); this is for a core that never
    // ran, which no background task can hold.
    if (m_web_context) g_object_unref(m_web_context);
}

void AppCore::release_toolkit_objects() {
    if (m_web_context) g_object_unref(std::exchange(m_web_context, nullptr));
}

void AppCore::spawn(std::function<void()> task) {
    std::shared_ptr<BackgroundTasks> tasks = m_tasks;
    {
        std::lock_guard<std::mutex> hold(tasks->lock);
        ++tasks->running;
    }
    auto sign_off = [tasks] {
        std::lock_guard<std::mutex> hold(tasks->lock);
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
    std::unique_lock<std::mutex> hold(m_tasks->lock);
    return m_tasks->ended.wait_for(hold, bound, [this] { return m_tasks->running == 0; });
}

Result<void> AppCore::build() {
    install_glib_log_writer();
    startup_trace::mark("build");
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    watch_display(*this);
    startup_trace::mark("gtk-ready");

    if (GdkPixbuf* icon = pixbuf_from_icon(m_context.default_icon)) {
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }

    startup_trace::mark("icon-set");
    // One web context for the whole program, its data in the program's own per-user folders.
    ORLUNE_TRY(auto data_dir, paths::app_folder(paths::UserFolder::Data, m_context.config.identifier));
    ORLUNE_TRY(auto cache_dir, paths::app_folder(paths::UserFolder::Cache, m_context.config.identifier));
    startup_trace::mark("folders-made");
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(),
        nullptr);
    // Cookies are kept as a browser keeps them: persistent ones on disk with their expiry,
    // written as the page sets them (so a login outlives a crash of the program too); session
    // cookies end with the program. Without this the engine keeps every cookie in memory only.
    const std::string cookie_file = (data_dir / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                                 cookie_file.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    m_web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // Must be set before the first web view exists: changing it later aborts the process.
    // Where the system cannot run the sandbox the pages still show, without it; that is logged
    // once the logging service runs.
    bool sandboxed = m_context.sandbox_web_processes;
    startup_trace::mark("web-context-made");
    if (sandboxed) {
        forget_missing_session_bus();
        if (auto usable = check_web_process_sandbox(); !usable) {
            sandboxed = false;
            m_sandbox_unavailable = usable.error().message;
        }
    }
    webkit_web_context_set_sandbox_enabled(m_web_context, sandboxed);
    startup_trace::mark("web-context-ready");
    register_local_scheme(*this, m_web_context);
    connect_downloads(*this, m_web_context);
    configure_web_features(*this, m_web_context);

    // The per-run bridge key: 32 random bytes, hex. Only the relay's isolated world gets it.
    std::array<unsigned char, 32> random{};
    {
        std::ifstream urandom("/dev/urandom", std::ios::binary);
        urandom.read(reinterpret_cast<char*>(random.data()), random.size());
        if (!urandom) return fail("cannot read /dev/urandom for the bridge key");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned char byte : random) {
        m_bridge_key += kHex[byte >> 4];
        m_bridge_key += kHex[byte & 15];
    }

    m_operations = core_operations();
    for (const Service& service : m_services)
        for (const auto& [name, handler] : service.operations)
            if (!m_operations.emplace(name, handler).second)
                return fail("operation {} is offered by two services", name);
    return {};
}

const OperationHandler* AppCore::operation(std::string_view name) const {
    const auto found = m_operations.find(name);
    return found == m_operations.end() ? nullptr : &found->second;
}

Result<void> AppCore::post(std::function<void()> task) {
    if (!m_loop_alive.load()) return fail("the event loop has ended");
    auto* boxed = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) noexcept -> gboolean {
            auto* fn = static_cast<std::function<void()>*>(data);
            try {
                (*fn)();
            } catch (...) {
                ORLUNE_LOG(Error, kTarget, "a task posted to the main thread threw; ignored");
            }
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); });
    return {};
}

void AppCore::request_exit(int code, bool restart) {
    auto self = shared_from_this();
    auto quit = [self, code, restart] {
        if (self->m_quitting) return;
        self->m_quitting = true;
        self->m_exit_code = code;
        self->m_restart = restart;
        gtk_main_quit();
    };
    if (on_main_thread()) quit();
    else (void)post(quit);
}

Result<void> AppCore::create_declared_windows() {
    for (const auto& declared : m_context.config.windows) {
        if (!declared.create) continue;
        ORLUNE_TRY_VOID(create_window(window_options(declared)));
    }
    return {};
}

void AppCore::report_system_event(SystemEvent event) { tell_system_event(m_services, handle(), event); }

void AppCore::start_ready() {
    startup_trace::mark("loop-ready");
    if (auto created = create_declared_windows(); !created)
        fatal(fmt::format("Failed to setup app: {}", created.error().message));
    if (m_setup) {
        if (auto set_up = m_setup(handle()); !set_up)
            fatal(fmt::format("Failed to setup app: {}", set_up.error().message));
    }
}

std::optional<int> AppCore::start_services() {
    AppHandle app = handle();
    std::size_t started = 0;
    for (auto& service : m_services) {
        if (service.start) {
            auto outcome = service.start(app);
            if (!outcome)
                fatal(fmt::format("error while running the orlune desktop application: {}",
                                  outcome.error().message));
            if (outcome->end_process) {
                m_loop_alive = false;
                m_goodbye.say(std::span(m_services).first(started), app, outcome->exit_code);
                release_toolkit_objects();
                return outcome->exit_code;
            }
        }
        ++started;
    }
    return std::nullopt;
}

namespace {

/// A signal that asks the program to end, and the core it asks.
struct EndingSignal {
    AppCore* core;
    int number;
};

} // namespace

int AppCore::run() {
    AppHandle app = handle();
    // What a session manager (logout), systemd (shutdown) or a terminal sends: each ends the
    // program through the same orderly exit as Quit, with status 0. The handlers stay until the
    // program returns, so a second signal during the exit does not cut it short.
    std::array<EndingSignal, 3> ending{{{this, SIGTERM}, {this, SIGINT}, {this, SIGHUP}}};
    std::array<guint, 3> ending_sources{};
    for (std::size_t i = 0; i < ending.size(); ++i)
        ending_sources[i] = g_unix_signal_add(
            ending[i].number,
            +[](gpointer data) noexcept -> gboolean {
                const auto* signal = static_cast<const EndingSignal*>(data);
                ORLUNE_LOG(Info, kTarget, "SIG{} received; quitting", sigabbrev_np(signal->number));
                signal->core->request_exit(0, false);
                return G_SOURCE_CONTINUE;
            },
            &ending[i]);
    struct RemoveSources {
        std::array<guint, 3>& sources;
        ~RemoveSources() {
            for (guint source : sources)
                if (source) g_source_remove(source);
        }
    } remove_sources{ending_sources};
    if (!m_sandbox_unavailable.empty())
        ORLUNE_LOG(Info, kTarget, "web process sandbox unavailable ({}); web pages run without it",
                   m_sandbox_unavailable);
    else if (m_context.sandbox_web_processes)
        ORLUNE_LOG(Debug, kTarget, "web processes run sandboxed");

    (void)post([this] { start_ready(); });
    // After the first windows: the network monitor may ask the system bus as it starts.
    m_system_watch_start = g_idle_add_full(
        G_PRIORITY_LOW,
        +[](gpointer data) noexcept -> gboolean {
            auto* core = static_cast<AppCore*>(data);
            core->m_system_watch_start = 0;
            core->m_system_watch = watch_system_events(*core);
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    gtk_main();
    m_loop_alive = false; // background tasks see quitting() from here on
    if (m_system_watch_start) g_source_remove(std::exchange(m_system_watch_start, 0));
    m_system_watch.reset();
    // A move or resize the services have not heard of yet (it had not settled) is reported
    // before they say goodbye.
    for (const std::string& label : labels())
        if (WindowState* state = find(label)) flush_geometry_check(*state);

    // The services say goodbye while the windows still open at exit exist (the window-state
    // service reads them); then those windows and the tray go. Should the display go meanwhile
    // (a logout can end the X server and send SIGTERM at once), display_lost() finishes the
    // goodbye without the windows and ends the process.
    m_goodbye.say(m_services, app, m_exit_code);
    while (!m_windows.empty()) gtk_widget_destroy(GTK_WIDGET(m_windows.back()->window));
    drop_prepared_view();
    m_tray.reset();
    discard_unfinished_downloads();
    // Background tasks hold handles to this core. Waiting for them here means the last handle
    // is normally dropped on this thread; a task still running after the bound may drop it on
    // its own thread, so the toolkit objects are released here, not in the destructor.
    const bool tasks_ended = wait_for_tasks(kTaskExitBound);
    release_toolkit_objects();
    forget_display_watch(); // this core may go once run() has returned
    if (m_restart) start_again();
    if (!tasks_ended) {
        // Returning would run the static destructors while that task may still log or touch
        // them: end the process here, as an exit does, without them.
        ORLUNE_LOG(Warn, kTarget, "a background task did not end within {} s; exiting without it",
                   std::chrono::seconds(kTaskExitBound).count());
        std::fflush(nullptr);
        std::_Exit(m_exit_code);
    }
    return m_exit_code;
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
                                          std::move(m_parts->commands),
                                          std::move(m_parts->setup));
    // Services start before the toolkit: a launch that a service ends (a second instance) opens
    // no display and touches none of the web view's folders.
    if (const auto ended = core->start_services()) return *ended;
    startup_trace::mark("services-started");
    if (auto built = core->build(); !built)
        fatal(fmt::format("error while running the orlune desktop application: {}",
                          built.error().message));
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

bool AppHandle::can_place_windows() const {
    if (GdkDisplay* display = gdk_display_get_default()) return !GDK_IS_WAYLAND_DISPLAY(display);
    // Before the toolkit has started (the services' start hooks run first): the backend GDK
    // will pick, Wayland when the session offers it and GDK_BACKEND does not put X11 first.
    const char* backend = g_getenv("GDK_BACKEND");
    if (backend && std::string_view(backend).starts_with("x11")) return true;
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    return !wayland || !*wayland;
}

std::optional<Window> AppHandle::window(std::string_view label) const {
    if (!m_core || !m_core->has_label(label)) return std::nullopt;
    return m_core->window_handle(std::string(label));
}

std::vector<std::string> AppHandle::window_labels() const {
    return m_core ? m_core->labels() : std::vector<std::string>{};
}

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
