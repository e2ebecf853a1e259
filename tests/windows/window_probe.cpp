// SPDX-License-Identifier: MIT
// A test tool that looks at and moves the program's windows from outside, as the window system
// or another program would. Per-monitor DPI aware, so every number is in physical pixels. It
// prints one JSON line on standard output and exits 0, or exits 1 with a reason on standard
// error.
//
//   window_probe list                      {"windows": [...], "monitors": [...]}
//   window_probe place HWND X Y W H        SetWindowPos to that outer rectangle, then as "list"
//   window_probe show HWND maximize|minimize|restore
//                                          ShowWindow, then as "list"
//   window_probe endsession HWND           WM_QUERYENDSESSION, then WM_ENDSESSION (a logoff),
//                                          as Windows sends them: {"query": the answer}
//   window_probe resume HWND               WM_POWERBROADCAST with PBT_APMRESUMEAUTOMATIC, as
//                                          after a wake-up from sleep: {"answer": the answer}
//
// "windows" holds every top-level window of the program's window class, each with its handle,
// title, outer rectangle (x, y, width, height), client size, whether it has a caption, and
// whether it is visible, maximized and minimized; "monitors" holds each monitor's rectangle.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <windows.h>

#include <nlohmann/json.hpp>

namespace {

constexpr wchar_t kWindowClass[] = L"orlune.window";

std::string to_utf8(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return {};
    std::string narrow(static_cast<std::size_t>(length - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

nlohmann::json describe(HWND hwnd) {
    wchar_t title[256] = {};
    GetWindowTextW(hwnd, title, 256);
    RECT outer{};
    GetWindowRect(hwnd, &outer);
    RECT client{};
    GetClientRect(hwnd, &client);
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    return {{"hwnd", reinterpret_cast<std::uintptr_t>(hwnd)},
            {"title", to_utf8(title)},
            {"x", outer.left},
            {"y", outer.top},
            {"width", outer.right - outer.left},
            {"height", outer.bottom - outer.top},
            {"client_width", client.right - client.left},
            {"client_height", client.bottom - client.top},
            {"caption", (style & WS_CAPTION) == WS_CAPTION},
            {"visible", IsWindowVisible(hwnd) != 0},
            {"maximized", IsZoomed(hwnd) != 0},
            {"minimized", IsIconic(hwnd) != 0}};
}

BOOL CALLBACK collect_window(HWND hwnd, LPARAM data) {
    wchar_t name[64] = {};
    if (GetClassNameW(hwnd, name, 64) && std::wstring_view(name) == kWindowClass)
        reinterpret_cast<nlohmann::json*>(data)->push_back(describe(hwnd));
    return TRUE;
}

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(monitor, &info);
    const RECT& area = info.rcMonitor;
    reinterpret_cast<nlohmann::json*>(data)->push_back(
        {{"x", area.left}, {"y", area.top}, {"width", area.right - area.left}, {"height", area.bottom - area.top}});
    return TRUE;
}

int list() {
    nlohmann::json windows = nlohmann::json::array();
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&windows));
    nlohmann::json monitors = nlohmann::json::array();
    EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&monitors));
    const std::string line = nlohmann::json{{"windows", windows}, {"monitors", monitors}}.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return 0;
}

int refuse(const char* reason) {
    std::fprintf(stderr, "window_probe: %s\n", reason);
    return 1;
}

HWND window_from(const char* text) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::strtoull(text, nullptr, 10)));
}

} // namespace

int main(int argc, char** argv) {
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    const std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "list") return list();
    if (verb == "place" && argc == 7) {
        const HWND hwnd = window_from(argv[2]);
        if (!IsWindow(hwnd)) return refuse("no such window");
        if (!SetWindowPos(hwnd, nullptr, std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                          std::atoi(argv[6]), SWP_NOZORDER | SWP_NOACTIVATE))
            return refuse("SetWindowPos failed");
        return list();
    }
    if (verb == "show" && argc == 4) {
        const HWND hwnd = window_from(argv[2]);
        if (!IsWindow(hwnd)) return refuse("no such window");
        const std::string how = argv[3];
        const int command = how == "maximize" ? SW_MAXIMIZE : how == "minimize" ? SW_MINIMIZE
                            : how == "restore"                ? SW_RESTORE
                                                              : -1;
        if (command < 0) return refuse("show takes maximize, minimize or restore");
        ShowWindow(hwnd, command);
        return list();
    }
    if (verb == "endsession" && argc == 3) {
        const HWND hwnd = window_from(argv[2]);
        if (!IsWindow(hwnd)) return refuse("no such window");
        const LRESULT query = SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
        SendMessageW(hwnd, WM_ENDSESSION, query ? TRUE : FALSE, ENDSESSION_LOGOFF);
        std::printf("{\"query\": %d}\n", query ? 1 : 0);
        return 0;
    }
    if (verb == "resume" && argc == 3) {
        const HWND hwnd = window_from(argv[2]);
        if (!IsWindow(hwnd)) return refuse("no such window");
        const LRESULT answer = SendMessageW(hwnd, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
        std::printf("{\"answer\": %d}\n", static_cast<int>(answer));
        return 0;
    }
    return refuse("usage: window_probe list | place HWND X Y W H | show HWND maximize|minimize|restore |"
                  " endsession HWND | resume HWND");
}
