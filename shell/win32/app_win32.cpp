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

// Takes the program from its builder to its exit code. The context is made on a thread of its own,
// AppCore is built around it, and one message loop on the main thread does the rest. Other threads
// reach that loop through a locked task queue and a hidden window whose message empties it.
// Services start before the loop and get their exit hooks after it, while the remaining windows
// still exist. A restart is only noted while the loop runs; the new process starts once the
// windows are gone.
constexpr std::string_view kTarget = "orlune_shell";
constexpr SIZE_T kContextStackBytes = 8388608; // 8 MiB
constexpr UINT kRunTasks = WM_APP + 1;
constexpr wchar_t kTaskWindowClass[] = L"orlune.tasks";


// Lives on the waiting thread's stack, which holds because build_context_on_big_stack does not
// return before the new thread has ended.
struct ContextJob {
    const ContextFactory* factory;
    std::optional<Context> context;
};

// Either fills the job's context or ends the process. An exception must not leave a thread
// procedure, so both handlers print a reason first.
DWORD WINAPI build_context(void* data) noexcept {
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->context.emplace((*job->factory)());
    } catch (const std::exception& error) {
        // The fixed line first, then the reason (for example a refused build setting).
        std::fprintf(stderr, "the generated context failed during creation\n%s\n", error.what());
        std::fflush(stderr);
        // _Exit skips static destructors and exit handlers, which would otherwise run here while
        // the main thread still waits. It need not flush streams either, hence the flush before
        // it.
        std::_Exit(101);
    } catch (...) {
        std::fputs("the generated context failed during creation\n", stderr);
        std::fflush(stderr);
        std::_Exit(101);
    }
    return 0;
}


/// This program's command line without the program path, as the system gave it.
std::wstring own_arguments() {
    // The line is split and quoted anew, so spacing and quoting may differ from the original while
    // the arguments read back the same. If the split fails, the result is empty.
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::wstring line;
    if (!arguments) return line;
    // Each argument quoted by the rules CommandLineToArgvW reads back.
    for (int i = 1; i < count; ++i) {
        const std::wstring_view argument = arguments[i];
        if (!line.empty()) line += L' ';
        // Backslashes are literal unless a quote follows them, so an argument without blanks or
        // quotes goes in as it is. An empty one needs its quotes or it would vanish from the line.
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
            // Backslashes are held back until the next character is known. One backslash before a
            // quote becomes three, which read back as a backslash and a literal quote; before any
            // other character it stays one.
            line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
            backslashes = 0;
            line += c;
        }
        // Trailing backslashes come to stand before the closing quote, so they are doubled; a
        // single one would escape that quote and join the next argument to this one.
        line.append(backslashes * 2, L'\\');
        line += L'"';
    }
    LocalFree(arguments);
    return line;
}

void start_this_program_again() {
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
    auto* backend = reinterpret_cast<Win32Backend*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == kRunTasks) {
        if (backend) backend->run_tasks();
        return 0;
    }
    if (message == WM_TIMER) {
        if (backend) backend->run_timer(wparam);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

/// "10.0.19045": the system's own version numbers (RtlGetVersion does not lie for
/// compatibility, as GetVersionEx does).
std::string os_version() {
    using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (auto get = reinterpret_cast<GetVersion>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
        get && get(&info) == 0)
        return fmt::format("{}.{}.{}", info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
    return "unknown";
}

std::string os_arch() {
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: return "x86_64";
    case PROCESSOR_ARCHITECTURE_ARM64: return "aarch64";
    case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
    default: return "unknown";
    }
}

std::optional<std::string> os_locale() {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) <= 0) return std::nullopt;
    return win32::to_utf8(name);
}

} // namespace

/// Runs the context factory on a thread with an 8 MiB stack and waits for it.
Context build_context_on_big_stack(const ContextFactory& factory) {
    ContextJob job{&factory, std::nullopt};
    // With the reservation flag the size is address space set aside, not memory committed at once.
    // The thread starts suspended so that it has its name before the factory runs.
    HANDLE thread = CreateThread(nullptr, kContextStackBytes, &build_context, &job,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION | CREATE_SUSPENDED, nullptr);
    if (!thread)
        fatal(fmt::format("unable to create thread with 8MiB stack: {}",
                          win32::system_message(GetLastError())));
    // Named where the system can (Windows 10 1607 and later).
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    // Looked up at run time, because a direct import would keep the program from loading on
    // systems that lack the function.
    if (auto name = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription"))))
        name(thread, L"orlune-context");
    ResumeThread(thread);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    // The context needs no check: had the factory thrown, the process would have ended before the
    // wait did.
    return std::move(*job.context);
}

OsFacts os_facts() {
    return {.type = "windows", .family = "windows", .version = os_version(), .arch = os_arch(), .eol = "\r\n",
            .exe_extension = "exe", .locale = os_locale()};
}

std::unique_ptr<Backend> make_backend() { return std::make_unique<Win32Backend>(); }

// ---- Win32Backend -------------------------------------------------------------------------

Win32Backend::~Win32Backend() {
    if (m_task_window) DestroyWindow(m_task_window);
    if (m_icon) DestroyIcon(m_icon);
}

Result<void> Win32Backend::init(AppCore& core) {
    m_core = &core;
    // Per-monitor DPI awareness, version 2 (Windows 10 1703 and later); before that the system
    // scales the windows itself.
    if (!SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
        ORLUNE_LOG(Debug, kTarget, "per-monitor DPI awareness v2: {}", win32::system_message(GetLastError()));

    m_icon = win32::icon_from_rgba(core.context().default_icon);

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW task_class{};
    task_class.cbSize = sizeof task_class;
    task_class.lpfnWndProc = task_window_proc;
    task_class.hInstance = instance;
    task_class.lpszClassName = kTaskWindowClass;
    if (!RegisterClassExW(&task_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return fail("cannot register the task window class: {}", win32::system_message(GetLastError()));
    m_task_window = CreateWindowExW(0, kTaskWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!m_task_window) return fail("cannot create the task window: {}", win32::system_message(GetLastError()));
    SetWindowLongPtrW(m_task_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return {};
}

Result<void> Win32Backend::post(std::function<void()> task) {
    bool first = false;
    {
        std::lock_guard lock(m_tasks_lock);
        if (m_stopped) return fail("the event loop has ended");
        first = m_tasks.empty();
        m_tasks.push_back(std::move(task));
    }
    // One message wakes the loop for every task queued before it runs.
    if (first && !PostMessageW(m_task_window, kRunTasks, 0, 0))
        return fail("cannot wake the main thread: {}", win32::system_message(GetLastError()));
    return {};
}

void Win32Backend::run_tasks() {
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(m_tasks_lock);
        tasks.swap(m_tasks);
    }
    for (auto& task : tasks) task();
}

void Win32Backend::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
    const UINT_PTR id = m_next_timer++;
    if (!SetTimer(m_task_window, id, static_cast<UINT>(delay.count()), nullptr)) return;
    m_timers.emplace(id, std::move(task));
}

void Win32Backend::run_timer(UINT_PTR id) {
    KillTimer(m_task_window, id);
    const auto found = m_timers.find(id);
    if (found == m_timers.end()) return;
    auto task = std::move(found->second);
    m_timers.erase(found);
    try {
        task();
    } catch (...) {
    }
}

void Win32Backend::quit() { PostQuitMessage(0); }

void Win32Backend::loop_started(AppCore& core) {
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
    if (NotifyIpInterfaceChange(AF_UNSPEC, changed, &core, FALSE, &m_interface_watch) != NO_ERROR)
        m_interface_watch = nullptr;
}

void Win32Backend::run_loop() {
    MSG message;
    BOOL got;
    while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0) {
        if (got == -1) break;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void Win32Backend::stop() {
    {
        std::lock_guard lock(m_tasks_lock);
        m_stopped = true;
        m_tasks.clear(); // never run once the loop has ended
    }
    m_tray.reset(); // its icon leaves the notification area now, not when the process is gone
}

void Win32Backend::loop_ended(AppCore&) {
    // No more news of the network: CancelMibChangeNotify2 waits for a callback under way.
    if (m_interface_watch) CancelMibChangeNotify2(std::exchange(m_interface_watch, nullptr));
    stop();
}

void Win32Backend::tear_down(AppCore& core) {
    // The windows still open at exit go after the services' goodbye (the window-state service
    // reads them).
    while (!core.windows().empty()) {
        auto& state = static_cast<WindowState&>(*core.windows().back());
        if (!DestroyWindow(state.hwnd)) core.window_gone(&state);
    }
}

void Win32Backend::start_again() { start_this_program_again(); }

} // namespace orlune::shell
