// SPDX-License-Identifier: MIT
// The application: builder, event loop, main-thread hand-off, exit and restart.
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/utsname.h>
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
#include <thread>

#include <gio/gio.h>
#include <glib-unix.h>
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>

#include "base/log.h"
#include "base/paths.h"
#include "base/startup_trace.h"
#include "shell/gtk/core.h"
#include "shell/gtk/wayland_gtk.h"
#include "shell/services.h"

namespace orlune::shell {

namespace {

constexpr std::string_view kTarget = "orlune_shell";
constexpr std::size_t kContextStackBytes = 8388608; // 8 MiB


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


/// Whether WebKit's web-process sandbox can run on this system: WebKit starts the web processes
/// through bubblewrap and the D-Bus proxy at these fixed places, and bubblewrap needs new PID,
/// network, IPC and UTS namespaces (without root, that takes unprivileged user namespaces).
/// Trying once costs a few milliseconds and answers all of it; the error says what is missing.
/// Any thread: the run gets `environment` (from g_get_environ), not the process's own. It is
/// started with posix_spawn, which shares the address space until the exec: a fork would copy
/// the page tables of a process that has just mapped GTK and WebKit, and hold up the main
/// thread's page faults meanwhile.
Result<void> check_web_process_sandbox(gchar** environment) {
    static constexpr const char* kBubblewrap = "/usr/bin/bwrap";
    static constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";
    for (const char* program : {kBubblewrap, kDbusProxy})
        if (!g_file_test(program, G_FILE_TEST_IS_EXECUTABLE)) return fail("{} is missing", program);
    const char* argv[] = {kBubblewrap, "--unshare-pid", "--unshare-net", "--unshare-ipc",
                          "--unshare-uts", "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev",
                          "true", nullptr};
    int errors[2];
    if (pipe2(errors, O_CLOEXEC) != 0)
        return fail("{} cannot run: {}", kBubblewrap, std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, kBubblewrap, &actions, nullptr, const_cast<char**>(argv), environment);
    posix_spawn_file_actions_destroy(&actions);
    close(errors[1]);
    if (spawned != 0) {
        close(errors[0]);
        return fail("{} cannot run: {}", kBubblewrap, std::strerror(spawned));
    }
    std::string said;
    std::array<char, 512> buffer{};
    for (;;) {
        const ssize_t got = read(errors[0], buffer.data(), buffer.size());
        if (got > 0) said.append(buffer.data(), static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR) break;
    }
    close(errors[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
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

void start_this_program_again() {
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


/// A signal that asks the program to end, and the core it asks.
struct EndingSignal {
    AppCore* core;
    int number;
};
std::array<EndingSignal, 3> g_ending_signals{{{nullptr, SIGTERM}, {nullptr, SIGINT}, {nullptr, SIGHUP}}};

std::string os_version() {
    std::ifstream release("/etc/os-release");
    std::string line;
    while (std::getline(release, line)) {
        if (line.rfind("VERSION_ID=", 0) != 0) continue;
        std::string value = line.substr(11);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (!value.empty()) return value;
    }
    utsname names{};
    return uname(&names) == 0 ? names.release : "unknown";
}

std::optional<std::string> os_locale() {
    const char* const* languages = g_get_language_names();
    if (!languages || !languages[0] || std::string_view(languages[0]) == "C") return std::nullopt;
    std::string tag = languages[0];
    tag = tag.substr(0, tag.find_first_of(".@"));
    for (char& c : tag)
        if (c == '_') c = '-';
    return tag;
}

} // namespace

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

OsFacts os_facts() {
    utsname names{};
    const bool known = uname(&names) == 0;
    return {.type = "linux", .family = "unix", .version = os_version(), .arch = known ? names.machine : "unknown",
            .eol = "\n", .exe_extension = "", .locale = os_locale()};
}

std::unique_ptr<Backend> make_backend() { return std::make_unique<GtkBackend>(); }

// ---- GtkBackend ---------------------------------------------------------------------------

GtkBackend::~GtkBackend() {
    // Normally released on the main thread at the end of the run; this is for a core that never
    // ran, which no background task can hold.
    if (m_web_context) g_object_unref(m_web_context);
}

void GtkBackend::release(AppCore&) {
    // The ending signals' handlers stay until here: a second SIGTERM while the exit waits for the
    // background tasks does not cut it short.
    for (guint source : m_signal_sources) g_source_remove(source);
    m_signal_sources.clear();
    if (m_web_context) g_object_unref(std::exchange(m_web_context, nullptr));
    forget_display_watch(); // the core may go once its run has returned
    forget_compositor_link();
}

Result<void> GtkBackend::init(AppCore& core) {
    m_core = &core;
    const Context& context = core.context();
    install_glib_log_writer();
    startup_trace::mark("build");
    // Before any library starts a thread that could read the environment it may change.
    m_rendering = choose_rendering_for_this_run();
    // The desktop knows a program's windows by a name: the Wayland app_id, X11's WM_CLASS. GTK
    // takes both from the program name, which would be the executable's; the identifier is the
    // name of the launcher file (<identifier>.desktop), so the desktop finds the program's icon
    // and launcher for its windows. Set before GTK reads it.
    if (!context.config.identifier.empty()) g_set_prgname(context.config.identifier.c_str());
    // The sandbox check waits for a bubblewrap run: it runs beside GTK's start and the making
    // of the web context, and is waited for just before its answer is needed.
    std::optional<Result<void>> sandbox_usable;
    std::jthread sandbox_check;
    if (context.sandbox_web_processes)
        sandbox_check = std::jthread([&sandbox_usable, environment = g_get_environ()] {
            sandbox_usable = check_web_process_sandbox(environment);
            g_strfreev(environment);
        });
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    give_web_processes_the_compositor(context.config.identifier);
    startup_trace::mark("gtk-ready");
    watch_display(core);

    if (GdkPixbuf* icon = pixbuf_from_icon(context.default_icon)) {
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }

    startup_trace::mark("icon-set");
    // One web context for the whole program, its data in the program's own per-user folders.
    ORLUNE_TRY(auto data_dir, paths::app_folder(paths::UserFolder::Data, context.config.identifier));
    ORLUNE_TRY(auto cache_dir, paths::app_folder(paths::UserFolder::Cache, context.config.identifier));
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
    bool sandboxed = context.sandbox_web_processes;
    startup_trace::mark("web-context-made");
    if (sandboxed) {
        forget_missing_session_bus();
        sandbox_check.join();
        if (const Result<void>& usable = *sandbox_usable; !usable) {
            sandboxed = false;
            m_sandbox_unavailable = usable.error().message;
        }
    }
    webkit_web_context_set_sandbox_enabled(m_web_context, sandboxed);
    startup_trace::mark("web-context-ready");
    register_local_scheme(core, m_web_context);
    connect_downloads(core, m_web_context);
    configure_web_features(core, m_web_context);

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

    return {};
}

Result<void> GtkBackend::post(std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) noexcept -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); });
    return {};
}

void GtkBackend::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) noexcept -> gboolean {
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (...) {
            }
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); });
}

void GtkBackend::quit() { gtk_main_quit(); }

void GtkBackend::loop_started(AppCore& core) {
    // What a session manager (logout), systemd (shutdown) or a terminal sends: each ends the
    // program through the same orderly exit as Quit, with status 0. The handlers stay until the
    // run is over, so a second signal during the exit does not cut it short.
    for (EndingSignal& ending : g_ending_signals) {
        ending.core = &core;
        m_signal_sources.push_back(g_unix_signal_add(
            ending.number,
            +[](gpointer data) noexcept -> gboolean {
                const auto* signal = static_cast<const EndingSignal*>(data);
                ORLUNE_LOG(Info, kTarget, "SIG{} received; quitting", sigabbrev_np(signal->number));
                signal->core->request_exit(0, false);
                return G_SOURCE_CONTINUE;
            },
            &ending));
    }
    if (!m_sandbox_unavailable.empty())
        ORLUNE_LOG(Warn, kTarget,
                   "web process sandbox unavailable ({}); web pages run without it (README, Troubleshooting, says how to mend this)",
                   m_sandbox_unavailable);
    else if (core.context().sandbox_web_processes)
        ORLUNE_LOG(Debug, kTarget, "web processes run sandboxed");
    log_rendering_choice(m_rendering);

    // After the first windows: the network monitor may ask the system bus as it starts.
    m_system_watch_start = g_idle_add_full(
        G_PRIORITY_LOW,
        +[](gpointer data) noexcept -> gboolean {
            auto* backend = static_cast<GtkBackend*>(data);
            backend->m_system_watch_start = 0;
            backend->m_system_watch = watch_system_events(*backend->m_core);
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void GtkBackend::run_loop() { gtk_main(); }

void GtkBackend::start_spell_checking() {
    if (m_spell_checking_started) return;
    m_spell_checking_started = true;
    configure_spell_checking(*m_core, m_web_context);
}

void GtkBackend::loop_ended(AppCore& core) {
    if (m_system_watch_start) g_source_remove(std::exchange(m_system_watch_start, 0));
    m_system_watch.reset();
    // A move or resize the services have not heard of yet (it had not settled) is reported
    // before they say goodbye.
    for (const std::string& label : core.labels())
        if (WindowState* state = find_window(core, label)) flush_geometry_check(*state);
}

void GtkBackend::tear_down(AppCore& core) {
    while (!core.windows().empty())
        gtk_widget_destroy(GTK_WIDGET(static_cast<WindowState&>(*core.windows().back()).window));
    drop_prepared_view();
    m_tray.reset();
    discard_unfinished_downloads();
}

void GtkBackend::start_again() { start_this_program_again(); }

bool GtkBackend::can_place_windows() const {
    if (GdkDisplay* display = gdk_display_get_default()) return !GDK_IS_WAYLAND_DISPLAY(display);
    // Before the toolkit has started (the services' start hooks run first): the backend GDK
    // will pick, Wayland when the session offers it and GDK_BACKEND does not put X11 first.
    const char* backend = g_getenv("GDK_BACKEND");
    if (backend && std::string_view(backend).starts_with("x11")) return true;
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    return !wayland || !*wayland;
}

} // namespace orlune::shell
