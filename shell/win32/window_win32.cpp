// SPDX-License-Identifier: MIT
// Windows by label: building a top-level window with its web view, the registry, and the
// window operations of `Window`.
#include <algorithm>

#include <windows.h>
#include <shellscalingapi.h>

#include "base/log.h"
#include "base/paths.h"
#include "base/url.h"
#include "shell/win32/core.h"
#include "shell/win32/text.h"
#include "shell/win32/webview2_rules.h"

namespace orlune::shell {

namespace {

// Creates the program's top-level windows, routes their Win32 messages and carries out operations
// requested through Window handles. Each window has a WindowState in m_windows, found by label or
// by HWND; window_proc reaches it through the AppCore pointer stored in the window's user data.
// Handles hold only a label, so each operation looks the state up again on the main thread, and a
// closed window gives an error or a skipped task. m_windows is used without a lock, while m_labels
// mirrors the labels under a mutex for other threads. Service hooks may close a window, so code
// that runs them must find the state again afterwards.
constexpr std::string_view kTarget = "orlune_shell::window";
constexpr wchar_t kWindowClass[] = L"orlune.window";

/// "splash.html" is a local page; anything with a scheme ("https:", "about:") is absolute.
std::string absolute_url(std::string_view url) {
    // Only text that parses as a full URL is absolute, and it comes back in normalized form.
    if (auto parsed = url::Url::parse(url)) return parsed->href();
    return local_page_url(url);
}

/// The engine's data folder: the program's own folder in the local application-data folder
/// (where its log and window state live too), never the install folder, whose files an update
/// or an uninstall replaces. Empty when the system names no such folder.
std::string engine_data_folder(std::string_view identifier) {
    const auto local = paths::user_folder(paths::UserFolder::Data);
    if (!local) return {};
    return win32::user_data_folder(win32::to_utf8(local->wstring()), identifier);
}

// 96 DPI is a scale of 1, so 800 logical pixels at 144 DPI become 1200 physical ones. MulDiv
// rounds to nearest and uses a 64-bit intermediate.
int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), 96); }

// A fixed-size window loses the maximize box along with the sizing border, since maximizing would
// resize it too. WS_CLIPCHILDREN keeps the parent's painting off the web view's area.
DWORD style_for(bool decorations, bool resizable) {
    if (!decorations) return WS_POPUP | WS_CLIPCHILDREN | (resizable ? WS_THICKFRAME : 0);
    DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    if (!resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    return style;
}

UINT dpi_of(HWND hwnd) {
    const UINT dpi = GetDpiForWindow(hwnd);
    return dpi ? dpi : 96;
}

/// The outer size of a window whose client area is `inner` physical pixels.
SIZE outer_for(SIZE inner, DWORD style, DWORD ex_style, UINT dpi) {
    // The client area is placed at 0,0, so the frame pushes left and top below zero. With 8 pixels
    // of frame on each side, a width of 800 becomes -8 to 808, which is 816.
    RECT rect{0, 0, inner.cx, inner.cy};
    AdjustWindowRectExForDpi(&rect, style, FALSE, ex_style, dpi);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

/// "#rrggbb" as a colour; nothing for any other text.
std::optional<COLORREF> parse_colour(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    unsigned value = 0;
    for (char c : text.substr(1)) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        value = value * 16 + digit;
    }
    // Red was read first and sits in the highest byte of value, while COLORREF keeps it in the
    // lowest: "#1a2b3c" becomes 0x003c2b1a.
    return RGB((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

/// Fills the client area with the pages' background colour, so a window shown before its web
/// view has painted is that colour, not the class brush's white. False: no colour configured.
bool erase_background(const AppCore& core, HWND hwnd, HDC dc) {
    const auto colour = parse_colour(core.context().page_background);
    if (!colour) return false;
    RECT client{};
    GetClientRect(hwnd, &client);
    // The stock DC brush takes its colour from the device context, so no brush has to be created
    // or freed on each erase.
    SetDCBrushColor(dc, *colour);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    return true;
}

void report_geometry(WindowState& state);

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* core = reinterpret_cast<AppCore*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    WindowState* state = core ? find_window(*core, hwnd) : nullptr;
    switch (message) {
    case WM_MOVE:
        if (state && state->view) state->view->parent_moved(); // pop-ups open in the right place
        if (state) report_geometry(*state);
        return 0;
    case WM_SIZE:
        if (state && state->view) {
            RECT client{};
            GetClientRect(hwnd, &client);
            state->view->fit(client);
        }
        // A service may close the window from its hook.
        if ((state = core ? find_window(*core, hwnd) : nullptr)) report_geometry(*state);
        return 0;
    case WM_ERASEBKGND:
        if (core && erase_background(*core, hwnd, reinterpret_cast<HDC>(wparam))) return 1;
        break;
    case WM_POWERBROADCAST:
        // Sent after every wake-up from sleep, whether a user or a timer woke the machine.
        if (core && wparam == PBT_APMRESUMEAUTOMATIC && !core->windows().empty() &&
            static_cast<WindowState&>(*core->windows().front()).hwnd == hwnd)
            core->report_system_event(SystemEvent::Resumed);
        return TRUE;
    case WM_QUERYENDSESSION:
        return TRUE; // nothing here to ask the user about: the workspace keeps its own work
    case WM_ENDSESSION:
        // ENDSESSION_CLOSEAPP: not the session but an installer (ours, or one that goes through
        // the Restart Manager) needs the program's files; it ends the same way.
        if (core && wparam) {
            // Windows may end the process as soon as this is answered: the tray's icon goes and
            // the services say goodbye now.
            win32_backend(*core).stop();
            core->end_session((static_cast<UINT>(lparam) & ENDSESSION_CLOSEAPP) != 0
                                  ? "asked to close so that its files can be replaced"
                                  : "the session is ending");
        }
        return 0;
    case WM_CLOSE:
        if (state) {
            if (core->close_requested(*state)) DestroyWindow(hwnd);
            return 0;
        }
        break;
    case WM_SETFOCUS:
        if (state && state->view) state->view->focus();
        return 0;
    case WM_GETMINMAXINFO:
        if (state && state->min_inner_size) {
            const UINT dpi = dpi_of(hwnd);
            const SIZE outer = outer_for({scaled(state->min_inner_size->width, dpi),
                                          scaled(state->min_inner_size->height, dpi)},
                                         static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)),
                                         static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)), dpi);
            auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
            limits->ptMinTrackSize = {outer.cx, outer.cy};
            return 0;
        }
        break;
    case WM_DPICHANGED: {
        // The suggested rectangle keeps the window's logical size on the new monitor.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_NCDESTROY:
        if (core)
            if (WindowState* going = find_window(*core, hwnd)) {
                going->view.reset();
                core->window_gone(going);
            }
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The class is registered once per process and serves all windows. A class that already exists
// counts as success, and a failure leaves the flag unset so that the next window tries again.
Result<void> register_window_class() {
    static bool registered = false;
    if (registered) return {};
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // Win32 expects a system colour index plus one when a colour stands in for a brush handle.
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return fail("cannot register the window class: {}", win32::system_message(GetLastError()));
    registered = true;
    return {};
}

// Position and size are in physical pixels of the virtual desktop, so a monitor to the left of the
// primary one has a negative x. The scale factor is the DPI over 96, for instance 144 / 96 = 1.5,
// and falls back to 1 when the DPI cannot be read.
Monitor monitor_info(HMONITOR monitor) {
    MONITORINFOEXW info{};
    // The size tells GetMonitorInfoW that this is the extended structure; with the plain size the
    // device name would not be filled in.
    info.cbSize = sizeof info;
    GetMonitorInfoW(monitor, &info);
    UINT dpi_x = 96, dpi_y = 96;
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) dpi_x = 96;
    Monitor result;
    result.name = win32::to_utf8(info.szDevice);
    result.position = {info.rcMonitor.left, info.rcMonitor.top};
    result.size = {info.rcMonitor.right - info.rcMonitor.left, info.rcMonitor.bottom - info.rcMonitor.top};
    result.scale_factor = dpi_x / 96.0;
    return result;
}

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    reinterpret_cast<std::vector<Monitor>*>(data)->push_back(monitor_info(monitor));
    // TRUE keeps the enumeration going; FALSE would end it after this monitor.
    return TRUE;
}

// Screen coordinates of the frame's corner, not of the client area.
Position outer_position_of(HWND hwnd) {
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    return {rect.left, rect.top};
}

Size inner_size_of(HWND hwnd) {
    RECT client{};
    GetClientRect(hwnd, &client);
    return {client.right - client.left, client.bottom - client.top};
}

/// The style bits that are state, not look: kept when the frame changes.
constexpr DWORD kStateStyles = WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE | WS_DISABLED;

/// WM_MOVE / WM_SIZE: reports the outer position and inner size that changed since the last
/// report. A minimized window reports nothing (its place is not where it will come back).
void report_geometry(WindowState& state) {
    if (IsIconic(state.hwnd)) return;
    const Position position = outer_position_of(state.hwnd);
    const Size size = inner_size_of(state.hwnd);
    const bool moved = position != state.reported_position;
    const bool resized = size != state.reported_size;
    state.reported_position = position;
    state.reported_size = size;
    if (!state.announced) return;
    AppCore& core = *state.core;
    const std::string label = state.label;
    if (moved) {
        ORLUNE_LOG(Debug, kTarget, "window {} moved to {},{}", label, position.x, position.y);
        core.report_window_event(label, {WindowEvent::Kind::Moved, position, {}});
    }
    if (resized && core.find(label)) {
        ORLUNE_LOG(Debug, kTarget, "window {} resized to {}x{}", label, size.width, size.height);
        core.report_window_event(label, {WindowEvent::Kind::Resized, {}, size});
    }
}

/// The window's web process went: the page loads again (in a view made anew when the engine
/// went with it), or the stopped screen shows (shell/process_failures.h).
void recover_view(AppCore& core, const std::string& label, WebProcessFailure failure) {
    WindowState* window = find_window(core, label);
    if (!window || !window->view || core.quitting()) return;
    if (window->shown_url.empty()) {
        ORLUNE_LOG(Error, kTarget, "window {}: the web process {} before any page", label, describe(failure));
        return;
    }
    const Recovery recovery =
        recover(window->process_failures, label, failure, window->shown_url, core.context().stopped_page);
    if (failure == WebProcessFailure::EngineGone) {
        // The controller died with the browser process: a new one, from a new environment,
        // with the same scripts.
        window->view.reset();
        auto view = win32::make_web_view(window->hwnd, label, window->view_settings, window->view_events);
        if (!view) {
            ORLUNE_LOG(Error, kTarget, "window {}: cannot make the web view again: {}", label, view.error().message);
            return;
        }
        window->view = std::move(*view);
        RECT client{};
        GetClientRect(window->hwnd, &client);
        window->view->fit(client);
        for (const PageScript& script : window->view_scripts)
            window->view->add_init_script(script.source, script.local_pages_only);
    }
    if (auto navigated = window->view->navigate(absolute_url(recovery.address)); !navigated)
        ORLUNE_LOG(Error, kTarget, "window {}: cannot load {} again: {}", label, recovery.address,
                   navigated.error().message);
}


} // namespace

WindowState* find_window(AppCore& core, HWND hwnd) {
    for (const auto& window : core.windows())
        if (auto* state = static_cast<WindowState*>(window.get()); state->hwnd == hwnd) return state;
    return nullptr;
}

Result<std::unique_ptr<NativeWindow>> Win32Backend::create_window(AppCore& core, WindowOptions& options) {
    ORLUNE_TRY_VOID(register_window_class());
    const Context& m_context = core.context();

    // The monitor it opens on (the primary one) decides the scale of the logical sizes.
    const HMONITOR monitor = MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY);
    UINT dpi = 96, dpi_y = 96;
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi, &dpi_y))) dpi = 96;
    const DWORD style = style_for(options.decorations, options.resizable);
    DWORD ex_style = 0;
    if (options.always_on_top) ex_style |= WS_EX_TOPMOST;
    if (options.skip_taskbar) ex_style |= WS_EX_TOOLWINDOW;
    const SIZE outer = outer_for({scaled(options.inner_size.width, dpi), scaled(options.inner_size.height, dpi)},
                                 style, ex_style, dpi);
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (options.centered) {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        GetMonitorInfoW(monitor, &info);
        const RECT& work = info.rcWork;
        x = work.left + ((work.right - work.left) - outer.cx) / 2;
        y = work.top + ((work.bottom - work.top) - outer.cy) / 2;
    }

    auto state = std::make_unique<WindowState>();
    state->core = &core;
    state->label = options.label;
    state->min_inner_size = options.min_inner_size;
    state->decorations = options.decorations;
    state->resizable = options.resizable;
    WindowState* raw = state.get();

    const std::wstring title = win32::to_wide(options.title);
    HWND hwnd = CreateWindowExW(ex_style, kWindowClass, title.c_str(), style, x, y, outer.cx, outer.cy,
                                nullptr, nullptr, GetModuleHandleW(nullptr), &core);
    if (!hwnd) {
        const DWORD error = GetLastError();
        return fail("cannot create the window '{}': {}", options.label, win32::system_message(error));
    }
    raw->hwnd = hwnd;
    // Where the window was made is no move of the user's.
    raw->reported_position = outer_position_of(hwnd);
    raw->reported_size = inner_size_of(hwnd);
    if (m_icon) {
        SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));
        SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    }

    // The web view, with the shell's side of its events.
    const std::string label = options.label;
    win32::WebViewEvents events;
    events.navigation_starting = [core = &core, label](std::string_view url) {
        WindowState* window = find_window(*core, label);
        if (!window || !window->on_navigation) return true;
        try {
            return window->on_navigation(url);
        } catch (...) {
            ORLUNE_LOG(Error, kTarget, "a navigation handler threw; the navigation is cancelled");
            return false;
        }
    };
    events.page_load = [core = &core, label](PageLoadEvent event, std::string_view url) {
        WindowState* window = find_window(*core, label);
        if (!window) return;
        if (event == PageLoadEvent::Started) {
            window->listeners.clear();
            window->shown_url = std::string(url);
        }
        if (!window->on_page_load) return;
        try {
            window->on_page_load(event, url);
        } catch (...) {
            ORLUNE_LOG(Error, kTarget, "a page-load handler threw; ignored");
        }
    };
    events.load_failed = [core = &core, label](std::string_view url, LoadFailure failure) {
        WindowState* window = find_window(*core, label);
        if (!window || !window->on_load_failed) return false;
        try {
            return window->on_load_failed(url, failure);
        } catch (...) {
            ORLUNE_LOG(Error, kTarget, "a load-failed handler threw; ignored");
            return false;
        }
    };
    events.bridge_message = [core = &core, label](std::string_view body, std::string_view page_url,
                                          OriginClass origin) {
        if (WindowState* window = find_window(*core, label)) handle_bridge_message(*core, *window, body, page_url, origin);
    };
    events.local_request = [core = &core](std::string_view url) { return serve_local(*core, url); };
    // Copies: the window keeps its own (NativeWindow), taken from the options after this.
    events.download = options.on_download;
    events.authentication = options.on_authentication;
    events.permission = options.on_permission;
    events.process_failed = [core = &core, label](WebProcessFailure failure) {
        // Not from inside the runtime's event: a view made again must not be made in it.
        (void)core->post([core, label, failure] { recover_view(*core, label, failure); });
    };

    win32::WebViewSettings settings{engine_data_folder(m_context.config.identifier), m_context.page_background,
                                    m_context.console_to_stdout};
    if (options.browsing) {
        settings.browsing_keys = true;
        settings.zoom = is_valid_zoom(options.browsing->zoom) ? options.browsing->zoom : kDefaultZoom;
        events.browsing = std::move(options.browsing->allow);
        events.zoom_changed = [core = &core, label, then = std::move(options.browsing->zoom_changed)](double zoom) {
            if (WindowState* window = find_window(*core, label)) window->view_settings.zoom = zoom; // for a view made again
            if (then) then(zoom);
        };
    }
    raw->view_settings = settings;
    raw->view_events = events;
    auto view = win32::make_web_view(hwnd, label, settings, std::move(events));
    if (!view) {
        DestroyWindow(hwnd);
        return fail("cannot create the web view of '{}': {}", label, view.error().message);
    }
    raw->view = std::move(*view);
    RECT client{};
    GetClientRect(hwnd, &client);
    raw->view->fit(client);

    // Scripts: the services' (in registration order), then the window's own.
    for (const Service& service : core.services())
        for (const PageScript& script : service.page_scripts) raw->view_scripts.push_back(script);
    for (std::string& script : options.init_scripts) raw->view_scripts.push_back({std::move(script), false});
    for (const PageScript& script : raw->view_scripts) raw->view->add_init_script(script.source, script.local_pages_only);

    return std::unique_ptr<NativeWindow>(std::move(state));
}

void Win32Backend::present(NativeWindow& native, const WindowOptions& options) {
    auto& state = static_cast<WindowState&>(native);
    state.announced = true; // the services have placed it: its moves are theirs to hear from now on
    // Shown as the services left it: a window they maximized stays maximized.
    if (!options.visible) return;
    if (!IsWindowVisible(state.hwnd)) ShowWindow(state.hwnd, options.focused ? SW_SHOW : SW_SHOWNA);
    if (options.focused) SetForegroundWindow(state.hwnd);
}

// ---- the window's operations ----------------------------------------------------------------

Result<void> WindowState::navigate(const std::string& url) {
    if (!view) return fail("the window has no web view");
    return view->navigate(url);
}

void WindowState::unminimize() {
    if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
}

void WindowState::show() { ShowWindow(hwnd, SW_SHOW); }
void WindowState::hide() { ShowWindow(hwnd, SW_HIDE); }

void WindowState::focus() {
    SetForegroundWindow(hwnd);
    SetFocus(hwnd);
}

void WindowState::close() { PostMessageW(hwnd, WM_CLOSE, 0, 0); }
Size WindowState::inner_size() { return inner_size_of(hwnd); }
Position WindowState::outer_position() { return outer_position_of(hwnd); }
bool WindowState::is_maximized() { return IsZoomed(hwnd) != 0; }
bool WindowState::is_minimized() { return IsIconic(hwnd) != 0; }
bool WindowState::is_visible() { return IsWindowVisible(hwnd) != 0; }
bool WindowState::is_decorated() { return decorations; }
bool WindowState::is_fullscreen() { return windowed.has_value(); }

std::optional<Monitor> WindowState::current_monitor() {
    HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONULL);
    if (!monitor) return std::nullopt;
    return monitor_info(monitor);
}

std::vector<Monitor> WindowState::available_monitors() {
    std::vector<Monitor> monitors;
    EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&monitors));
    return monitors;
}

void WindowState::set_position(Position position) {
    SetWindowPos(hwnd, nullptr, position.x, position.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void WindowState::set_inner_size(Size size) {
    const SIZE outer = outer_for({size.width, size.height}, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)),
                                 static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)), dpi_of(hwnd));
    SetWindowPos(hwnd, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void WindowState::maximize() { ShowWindow(hwnd, SW_MAXIMIZE); }

void WindowState::unmaximize() {
    if (IsZoomed(hwnd)) ShowWindow(hwnd, SW_RESTORE);
}

void WindowState::toggle_maximize() { ShowWindow(hwnd, IsZoomed(hwnd) ? SW_RESTORE : SW_MAXIMIZE); }

Result<void> WindowState::set_fullscreen(bool fullscreen) {
    WindowState& state = *this;
    if (fullscreen == state.windowed.has_value()) return {}; // already so
    const LONG_PTR style = GetWindowLongPtrW(state.hwnd, GWL_STYLE);
    const LONG_PTR visible = style & WS_VISIBLE;
    if (!fullscreen) {
        // Back to the frame and the place (maximized or not) it had before.
        const WindowState::Windowed windowed = *state.windowed;
        state.windowed.reset();
        SetWindowLongPtrW(state.hwnd, GWL_STYLE, (windowed.style & ~static_cast<LONG_PTR>(WS_VISIBLE)) | visible);
        WINDOWPLACEMENT placement = windowed.placement;
        if (!visible) placement.showCmd = SW_HIDE;
        SetWindowPlacement(state.hwnd, &placement);
        SetWindowPos(state.hwnd, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        return {};
    }
    WindowState::Windowed windowed;
    windowed.style = style;
    windowed.placement.length = sizeof windowed.placement;
    if (!GetWindowPlacement(state.hwnd, &windowed.placement))
        return fail("cannot read the window's placement: {}", win32::system_message(GetLastError()));
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(state.hwnd, MONITOR_DEFAULTTONEAREST), &info);
    state.windowed = windowed;
    SetWindowLongPtrW(state.hwnd, GWL_STYLE, WS_POPUP | WS_CLIPCHILDREN | visible);
    const RECT& area = info.rcMonitor;
    SetWindowPos(state.hwnd, nullptr, area.left, area.top, area.right - area.left,
                 area.bottom - area.top, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return {};
}

void WindowState::set_decorations(bool decorations) {
    WindowState& state = *this;
    if (decorations == state.decorations) return;
    state.decorations = decorations;
    const DWORD frame = style_for(decorations, state.resizable);
    if (state.windowed) {
        // Full-screen has no frame: the new one is put on when it ends.
        state.windowed->style = frame | (state.windowed->style & kStateStyles);
        return;
    }
    const auto kept = static_cast<DWORD>(GetWindowLongPtrW(state.hwnd, GWL_STYLE)) & kStateStyles;
    SetWindowLongPtrW(state.hwnd, GWL_STYLE, frame | kept);
    SetWindowPos(state.hwnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return;
}

void WindowState::begin_drag() {
    // The system moves the window with the pointer, as a drag of its title bar would.
    ReleaseCapture();
    PostMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

} // namespace orlune::shell
