// SPDX-License-Identifier: MIT
// A test notification area for Wine, whose null graphics driver has no taskbar: the window
// class Shell_NotifyIconW looks for ("Shell_TrayWnd"), answering every request, and the
// shell's side of the conversation with an icon's window. Used by e2e_tray.py.
//
// Usage: tray_host.exe PROGRAM-FILE-NAME. Only icons of processes started from a file of that
// name count (other programs in the same prefix are answered and ignored).
//
// The host starts without a taskbar: "taskbar on" makes the window Shell_NotifyIconW looks for,
// "taskbar off" takes it away. It still makes a window of its own at once: the first window
// on Wine's desktop starts the desktop's process (explorer.exe /desktop), which inherits that
// program's standard streams and lives until the desktop's last window is gone. Started first
// and kept for a whole test class, the host is that program, and the programs under test end
// with their output closed.
//
// Wine's Shell_NotifyIconW hands the request over as WM_COPYDATA: dwData is the NIM_ message,
// the data Wine's own record of the NOTIFYICONDATAW fields (the offsets below, Wine 8).
//
//   out: host ready
//        host notify add|modify|delete|setfocus|setversion window=HEX id=N flags=HEX
//             callback=N version=N icon=WxH@BPP|none tip=TEXT
//        host balloon TITLE|TEXT      after a request that carries a balloon
//        host balloon-icon program|system   whose icon it carries
//   in:  taskbar on|off                                                 -> host taskbar on|off
//        send EVENT X Y     posts the icon's callback message, version-4 packing (EVENT:
//                           lbuttondown lbuttonup rbuttondown rbuttonup mbuttonup
//                           lbuttondblclk mousemove contextmenu select)  -> host sent EVENT
//        announce           posts "TaskbarCreated" to every top-level window, as a taskbar
//                           does when it starts                           -> host announced
//        traywindow         -> host traywindow window=HEX visible=0|1 title=TEXT | host traywindow none
//        menu open|closed   waits (30 s at most) for the program's popup menu to be shown or
//                           gone                                         -> host menu open|closed|timeout
//        key up|down|return|escape    posts the key to the shown menu   -> host key NAME
//        main minimize      minimises the program's windows of class "orlune.window"
//        main iconic|restored   waits (30 s at most) for that state     -> host main iconic=0|1 visible=0|1
//        quit
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>
#include <shellapi.h>

namespace {

constexpr UINT kQuit = WM_APP + 1;
constexpr UINT kTaskbar = WM_APP + 2; // wparam: on
constexpr auto kWait = std::chrono::seconds(30);

// Wine 8's record behind the WM_COPYDATA of Shell_NotifyIconW.
constexpr std::size_t kWindowAt = 0, kIdAt = 4, kFlagsAt = 8, kCallbackAt = 12, kTipAt = 16,
                      kInfoAt = 280, kVersionAt = 792, kInfoTitleAt = 796, kImageWidthAt = 944, kImageHeightAt = 948,
                      kImageBitsAt = 956, kRecordSize = 960, kInfoFlagsAt = 924;

std::wstring g_program; // lower case
std::mutex g_lock;
HWND g_icon_window = nullptr;
UINT g_icon_id = 0;
UINT g_callback = 0;

void say(const std::string& line) {
    std::string text = "host " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                        length, nullptr, nullptr);
    return narrow;
}

std::string hex(const void* value) {
    char text[32];
    std::snprintf(text, sizeof text, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(value)));
    return text;
}

/// True when `window` belongs to a process started from the program's file.
bool of_program(HWND window) {
    DWORD process_id = 0;
    if (!GetWindowThreadProcessId(window, &process_id)) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (!process) return false;
    wchar_t path[MAX_PATH * 2];
    DWORD length = MAX_PATH * 2;
    const bool named = QueryFullProcessImageNameW(process, 0, path, &length);
    CloseHandle(process);
    if (!named) return false;
    std::wstring name(path, length);
    name = name.substr(name.find_last_of(L"\\/") + 1);
    for (auto& c : name) c = static_cast<wchar_t>(towlower(c));
    return name == g_program;
}

std::vector<HWND> program_windows(const wchar_t* window_class) {
    std::vector<HWND> found;
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, window_class, nullptr)))
        if (of_program(window)) found.push_back(window);
    return found;
}

template <class Condition>
bool wait_until(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // polling a condition
    }
    return true;
}

HWND shown_menu() {
    for (HWND menu : program_windows(L"#32768"))
        if (IsWindowVisible(menu)) return menu;
    return nullptr;
}

UINT read_uint(const unsigned char* data, std::size_t at) {
    UINT value;
    std::memcpy(&value, data + at, sizeof value);
    return value;
}

void record_request(DWORD message, const COPYDATASTRUCT& request) {
    static const char* const names[] = {"add", "modify", "delete", "setfocus", "setversion"};
    const char* name = message < 5 ? names[message] : "unknown";
    if (request.cbData < kRecordSize) return say(std::string("notify ") + name + " short");
    const auto* data = static_cast<const unsigned char*>(request.lpData);
    const HWND window = reinterpret_cast<HWND>(
        static_cast<std::intptr_t>(static_cast<LONG>(read_uint(data, kWindowAt))));
    if (!of_program(window)) return;
    const UINT id = read_uint(data, kIdAt);
    const UINT flags = read_uint(data, kFlagsAt);
    const UINT callback = read_uint(data, kCallbackAt);
    wchar_t tip[128];
    std::memcpy(tip, data + kTipAt, sizeof tip);
    tip[127] = L'\0';
    std::string image = "none";
    if (flags & NIF_ICON)
        image = std::to_string(read_uint(data, kImageWidthAt)) + "x" +
                std::to_string(read_uint(data, kImageHeightAt)) + "@" +
                std::to_string(read_uint(data, kImageBitsAt));
    if (message == NIM_ADD) {
        std::lock_guard lock(g_lock);
        g_icon_window = window;
        g_icon_id = id;
        g_callback = callback;
    }
    char flag_text[16];
    std::snprintf(flag_text, sizeof flag_text, "%x", flags);
    say(std::string("notify ") + name + " window=" + hex(window) + " id=" + std::to_string(id) +
        " flags=" + flag_text + " callback=" + std::to_string(callback) +
        " version=" + std::to_string(read_uint(data, kVersionAt)) + " icon=" + image +
        " tip=" + utf8(tip));
    if (flags & NIF_INFO) {
        wchar_t title[64];
        wchar_t info[256];
        std::memcpy(title, data + kInfoTitleAt, sizeof title);
        std::memcpy(info, data + kInfoAt, sizeof info);
        title[63] = L'\0';
        info[255] = L'\0';
        say("balloon " + utf8(title) + "|" + utf8(info));
        // Whose icon the balloon carries: the program's own (NIIF_USER) or a system sign.
        const UINT info_flags = read_uint(data, kInfoFlagsAt);
        say(std::string("balloon-icon ") + ((info_flags & NIIF_ICON_MASK) == NIIF_USER ? "program" : "system"));
    }
}

HWND g_taskbar = nullptr; // main thread

LRESULT CALLBACK taskbar_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COPYDATA) {
        const auto* request = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        record_request(static_cast<DWORD>(request->dwData), *request);
        return TRUE;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK host_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kTaskbar) {
        if (wparam && !g_taskbar)
            g_taskbar = CreateWindowExW(WS_EX_TOOLWINDOW, L"Shell_TrayWnd", nullptr, WS_POPUP, 0, 0,
                                        0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (!wparam && g_taskbar) {
            DestroyWindow(g_taskbar);
            g_taskbar = nullptr;
        }
        say(g_taskbar ? "taskbar on" : "taskbar off");
        return 0;
    }
    if (message == kQuit) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

UINT event_number(const std::string& name) {
    struct Named {
        const char* name;
        UINT event;
    };
    static const Named events[] = {
        {"lbuttondown", WM_LBUTTONDOWN}, {"lbuttonup", WM_LBUTTONUP},
        {"rbuttondown", WM_RBUTTONDOWN}, {"rbuttonup", WM_RBUTTONUP},
        {"mbuttonup", WM_MBUTTONUP},     {"lbuttondblclk", WM_LBUTTONDBLCLK},
        {"mousemove", WM_MOUSEMOVE},     {"contextmenu", WM_CONTEXTMENU},
        {"select", NIN_SELECT},
    };
    for (const Named& named : events)
        if (name == named.name) return named.event;
    return 0;
}

void run_command(HWND host, const std::string& line) {
    char verb[32] = {}, word[32] = {};
    int x = 0, y = 0;
    const int fields = std::sscanf(line.c_str(), "%31s %31s %d %d", verb, word, &x, &y);
    const std::string command = verb, argument = fields >= 2 ? word : "";
    if (command == "taskbar") {
        PostMessageW(host, kTaskbar, argument == "on", 0);
    } else if (command == "send") {
        const UINT event = event_number(argument);
        std::lock_guard lock(g_lock);
        if (!event || !g_icon_window) return say("error send " + argument);
        PostMessageW(g_icon_window, g_callback,
                     MAKEWPARAM(static_cast<WORD>(x), static_cast<WORD>(y)),
                     MAKELPARAM(event, g_icon_id));
        say("sent " + argument);
    } else if (command == "announce") {
        PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
        say("announced");
    } else if (command == "traywindow") {
        const auto found = program_windows(L"orlune.tray");
        if (found.empty()) return say("traywindow none");
        wchar_t title[128] = {};
        GetWindowTextW(found[0], title, 128);
        say("traywindow window=" + hex(found[0]) +
            " visible=" + std::to_string(IsWindowVisible(found[0]) ? 1 : 0) + " title=" + utf8(title));
    } else if (command == "menu") {
        const bool open = argument == "open";
        const bool reached = wait_until([&] { return (shown_menu() != nullptr) == open; });
        say(std::string("menu ") + (reached ? argument : "timeout"));
    } else if (command == "key") {
        const UINT key = argument == "up" ? VK_UP : argument == "down" ? VK_DOWN
                       : argument == "return" ? VK_RETURN : VK_ESCAPE;
        const HWND menu = shown_menu();
        if (!menu) return say("error no menu");
        PostMessageW(menu, WM_KEYDOWN, key, 0);
        PostMessageW(menu, WM_KEYUP, key, 0);
        say("key " + argument);
    } else if (command == "main") {
        const auto windows = program_windows(L"orlune.window");
        if (windows.empty()) return say("error no main window");
        const HWND main = windows[0];
        if (argument == "minimize") {
            ShowWindowAsync(main, SW_MINIMIZE);
            return say("main minimizing");
        }
        const bool iconic = argument == "iconic";
        wait_until([&] { return IsIconic(main) == iconic && (iconic || IsWindowVisible(main)); });
        say("main iconic=" + std::to_string(IsIconic(main) ? 1 : 0) +
            " visible=" + std::to_string(IsWindowVisible(main) ? 1 : 0));
    } else if (command == "quit") {
        PostMessageW(host, kQuit, 0, 0);
    } else {
        say("error unknown " + command);
    }
}

/// Commands from standard input, run on this thread (the window thread answers requests).
void read_commands(HWND host) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    std::string pending;
    char buffer[1024];
    DWORD read = 0;
    while (ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        pending.append(buffer, read);
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            run_command(host, line);
        }
    }
    PostMessageW(host, kQuit, 0, 0); // the test is gone
}

} // namespace

int main() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count != 2) {
        std::fputs("usage: tray_host PROGRAM-FILE-NAME\n", stderr);
        return 2;
    }
    g_program = arguments[1];
    LocalFree(arguments);
    for (auto& c : g_program) c = static_cast<wchar_t>(towlower(c));

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpfnWndProc = taskbar_proc;
    window_class.lpszClassName = L"Shell_TrayWnd";
    if (!RegisterClassExW(&window_class)) return 1;
    window_class.lpfnWndProc = host_proc;
    window_class.lpszClassName = L"orlune.tray_host";
    if (!RegisterClassExW(&window_class)) return 1;
    HWND host = CreateWindowExW(WS_EX_TOOLWINDOW, L"orlune.tray_host", nullptr, WS_POPUP, 0, 0, 0,
                                0, nullptr, nullptr, window_class.hInstance, nullptr);
    if (!host) return 1;
    std::thread(read_commands, host).detach();
    say("ready");
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (g_taskbar) DestroyWindow(g_taskbar);
    DestroyWindow(host);
    return 0;
}
