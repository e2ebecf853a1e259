// SPDX-License-Identifier: MIT
// The application on Windows: builder, message loop, main-thread hand-off, exit and restart.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <span>
#include <utility>

#include <winsock2.h> // before windows.h, for the IP helper's types
#include <windows.h>
#include <ws2ipdef.h> // before iphlpapi.h: the interface rows of NotifyIpInterfaceChange
#include <iphlpapi.h>
#include <shellapi.h>

#include "base/log.h"
#include "shell/services.h"
#include "shell/win32/core.h"
#include "shell/win32/icon.h"
#include "shell/win32/text.h"

namespace orlune::shell {

namespace {

constexpr std::string_view kTarget = "orlune_shell";
constexpr SIZE_T kContextStackBytes = 8388608; // 8 MiB
constexpr UINT kRunTasks = WM_APP + 1;
constexpr wchar_t kTaskWindowClass[] = L"orlune.tasks";

[[noreturn]] void fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(101);
}

struct ContextJob {
    const ContextFactory* factory;
    std::optional<Context> context;
};

DWORD WINAPI build_context(void* data) noexcept {
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->context.emplace((*job->factory)());
    } catch (const std::exception& error) {
        // The fixed line first, then the reason (for example a refused build setting).
        std::fprintf(stderr, "the generated context failed during creation\n%s\n", error.what());
        std::fflush(stderr);
        std::_Exit(101);
    } catch (...) {
        std::fputs("the generated context failed during creation\n", stderr);
        std::fflush(stderr);
        std::_Exit(101);
    }
    return 0;
}

/// Runs the context factory on a thread with an 8 MiB stack and waits for it.
Context build_context_on_big_stack(const ContextFactory& factory) {
    ContextJob job{&factory, std::nullopt};
    HANDLE thread = CreateThread(nullptr, kContextStackBytes, &build_context, &job,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION | CREATE_SUSPENDED, nullptr);
    if (!thread)
        fatal(fmt::format("unable to create thread with 8MiB stack: {}",
                          win32::system_message(GetLastError())));
    // Named where the system can (Windows 10 1607 and later).
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    if (auto name = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription"))))
        name(thread, L"orlune-context");
    ResumeThread(thread);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return std::move(*job.context);
}

/// This program's command line without the program path, as the system gave it.
std::wstring own_arguments() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::wstring line;
    if (!arguments) return line;
    // Each argument quoted by the rules CommandLineToArgvW reads back.
    for (int i = 1; i < count; ++i) {
        const std::wstring_view argument = arguments[i];
        if (!line.empty()) line += L' ';
        if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
            line += argument;
            continue;
        }
        line += L'"';
        std::size_t backslashes = 0;
        for (wchar_t c : argument) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
            backslashes = 0;
            line += c;
        }
        line.append(backslashes * 2, L'\\');
        line += L'"';
    }
    LocalFree(arguments);
    return line;
}

void start_again() {
    std::wstring exe(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
        if (length == 0) {
            ORLUNE_LOG(Error, kTarget, "restart: cannot find the executable: {}",
                       win32::system_message(GetLastError()));
            return;
        }
        if (length < exe.size()) {
            exe.resize(length);
            break;
        }
        exe.resize(exe.size() * 2);
    }
    std::wstring command = L"\"" + exe + L"\"";
    if (const std::wstring rest = own_arguments(); !rest.empty()) command += L" " + rest;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        ORLUNE_LOG(Error, kTarget, "restart failed: {}", win32::system_message(GetLastError()));
        return;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

LRESULT CALLBACK task_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunTasks) {
        if (auto* core = reinterpret_cast<AppCore*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
            core->run_tasks();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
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
    if (m_task_window) DestroyWindow(m_task_window);
    if (m_icon) DestroyIcon(m_icon);
}

Result<void> AppCore::build() {
    // Per-monitor DPI awareness, version 2 (Windows 10 1703 and later); before that the system
    // scales the windows itself.
    if (!SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
        ORLUNE_LOG(Debug, kTarget, "per-monitor DPI awareness v2: {}",
                   win32::system_message(GetLastError()));

    m_icon = win32::icon_from_rgba(m_context.default_icon);

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW task_class{};
    task_class.cbSize = sizeof task_class;
    task_class.lpfnWndProc = task_window_proc;
    task_class.hInstance = instance;
    task_class.lpszClassName = kTaskWindowClass;
    if (!RegisterClassExW(&task_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return fail("cannot register the task window class: {}", win32::system_message(GetLastError()));
    m_task_window = CreateWindowExW(0, kTaskWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    instance, nullptr);
    if (!m_task_window)
        return fail("cannot create the task window: {}", win32::system_message(GetLastError()));
    SetWindowLongPtrW(m_task_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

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
    bool first = false;
    {
        std::lock_guard lock(m_tasks_lock);
        first = m_tasks.empty();
        m_tasks.push_back(std::move(task));
    }
    // One message wakes the loop for every task queued before it runs.
    if (first && !PostMessageW(m_task_window, kRunTasks, 0, 0))
        return fail("cannot wake the main thread: {}", win32::system_message(GetLastError()));
    return {};
}

void AppCore::run_tasks() {
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(m_tasks_lock);
        tasks.swap(m_tasks);
    }
    for (auto& task : tasks) {
        try {
            task();
        } catch (...) {
            ORLUNE_LOG(Error, kTarget, "a task posted to the main thread threw; ignored");
        }
    }
}

void AppCore::request_exit(int code, bool restart) {
    auto self = shared_from_this();
    auto quit = [self, code, restart] {
        if (self->m_quitting) return;
        self->m_quitting = true;
        self->m_exit_code = code;
        self->m_restart = restart;
        PostQuitMessage(code);
    };
    if (on_main_thread()) quit();
    else (void)post(quit);
}

void AppCore::report_system_event(SystemEvent event) { tell_system_event(m_services, handle(), event); }

void AppCore::say_goodbye() {
    if (m_said_goodbye) return;
    m_said_goodbye = true;
    m_loop_alive = false;
    {
        std::lock_guard lock(m_tasks_lock);
        m_tasks.clear(); // never run once the loop has ended
    }
    m_tray.reset(); // its icon leaves the notification area now, not when the process is gone
    m_goodbye.say(m_services, handle(), m_exit_code);
}

void AppCore::end_session(bool files_needed) {
    if (m_said_goodbye) return;
    if (files_needed) ORLUNE_LOG(Info, kTarget, "asked to close so that its files can be replaced; quitting");
    else ORLUNE_LOG(Info, kTarget, "the session is ending; quitting");
    request_exit(0, false);
    say_goodbye();
}

Result<void> AppCore::create_declared_windows() {
    for (const auto& declared : m_context.config.windows) {
        if (!declared.create) continue;
        ORLUNE_TRY_VOID(create_window(window_options(declared)));
    }
    return {};
}

void AppCore::start_ready() {
    if (auto created = create_declared_windows(); !created)
        fatal(fmt::format("Failed to setup app: {}", created.error().message));
    if (m_setup) {
        if (auto set_up = m_setup(handle()); !set_up)
            fatal(fmt::format("Failed to setup app: {}", set_up.error().message));
    }
}

int AppCore::run() {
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
                return outcome->exit_code;
            }
        }
        ++started;
    }

    (void)post([this] { start_ready(); });
    // A network interface or address that came, went or changed: told on a thread of the
    // system's, passed to the main thread.
    const auto changed = [](PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE type) {
        if (type == MibInitialNotification) return;
        auto* core = static_cast<AppCore*>(context);
        (void)core->post([core] {
            ORLUNE_LOG(Debug, kTarget, "the network changed");
            core->report_system_event(SystemEvent::NetworkChanged);
        });
    };
    if (NotifyIpInterfaceChange(AF_UNSPEC, changed, this, FALSE, &m_interface_watch) != NO_ERROR)
        m_interface_watch = nullptr;
    MSG message;
    BOOL got;
    while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0) {
        if (got == -1) break;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // No more news of the network: CancelMibChangeNotify2 waits for a callback under way.
    if (m_interface_watch) CancelMibChangeNotify2(std::exchange(m_interface_watch, nullptr));
    say_goodbye();
    // The windows still open at exit go after the services' goodbye (the window-state service
    // reads them).
    while (!m_windows.empty()) {
        HWND hwnd = m_windows.back()->hwnd;
        if (!DestroyWindow(hwnd)) window_destroyed(hwnd);
    }
    if (m_restart) start_again();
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
    auto core = std::make_shared<AppCore>(std::move(context), std::move(m_parts->services),
                                          std::move(m_parts->commands),
                                          std::move(m_parts->setup));
    if (auto built = core->build(); !built)
        fatal(fmt::format("error while running the orlune desktop application: {}",
                          built.error().message));
    const int code = core->run();
    std::fflush(stdout);
    return code;
}

// ---- AppHandle ----------------------------------------------------------------------------

Result<void> AppHandle::run_on_main(std::function<void()> task) const {
    if (!m_core) return fail("no application");
    return m_core->post(std::move(task));
}

void AppHandle::spawn(std::function<void()> task) const {
    std::thread([task = std::move(task)] {
        try {
            task();
        } catch (...) {
            ORLUNE_LOG(Error, kTarget, "a background task threw; ignored");
        }
    }).detach();
}

void AppHandle::exit(int code) const {
    if (m_core) m_core->request_exit(code, false);
}

void AppHandle::restart() const {
    if (m_core) m_core->request_exit(0, true);
}

bool AppHandle::on_main_thread() const noexcept { return m_core && m_core->on_main_thread(); }

bool AppHandle::quitting() const noexcept { return m_core && m_core->loop_ended(); }

// Windows places top-level windows where they are asked to go.
bool AppHandle::can_place_windows() const { return true; }

// The WebView2 environment and controller are made with the window; nothing is made ahead.
void AppHandle::prepare_window(std::string, std::string) const {}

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
