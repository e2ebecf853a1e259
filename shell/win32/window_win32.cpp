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

constexpr std::string_view kTarget = "orlune_shell::window";
constexpr wchar_t kWindowClass[] = L"orlune.window";

/// "splash.html" is a local page; anything with a scheme ("https:", "about:") is absolute.
std::string absolute_url(std::string_view url) {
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

int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), 96); }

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
    return RGB((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

/// Fills the client area with the pages' background colour, so a window shown before its web
/// view has painted is that colour, not the class brush's white. False: no colour configured.
bool erase_background(const AppCore& core, HWND hwnd, HDC dc) {
    const auto colour = parse_colour(core.context().page_background);
    if (!colour) return false;
    RECT client{};
    GetClientRect(hwnd, &client);
    SetDCBrushColor(dc, *colour);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    return true;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* core = reinterpret_cast<AppCore*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    WindowState* state = core ? core->find(hwnd) : nullptr;
    switch (message) {
    case WM_MOVE:
        if (state && state->view) state->view->parent_moved(); // pop-ups open in the right place
        if (state) core->report_geometry(*state);
        return 0;
    case WM_SIZE:
        if (state && state->view) {
            RECT client{};
            GetClientRect(hwnd, &client);
            state->view->fit(client);
        }
        // A service may close the window from its hook.
        if ((state = core ? core->find(hwnd) : nullptr)) core->report_geometry(*state);
        return 0;
    case WM_ERASEBKGND:
        if (core && erase_background(*core, hwnd, reinterpret_cast<HDC>(wparam))) return 1;
        break;
    case WM_POWERBROADCAST:
        // Sent after every wake-up from sleep, whether a user or a timer woke the machine.
        if (core && wparam == PBT_APMRESUMEAUTOMATIC && core->is_first_window(hwnd))
            core->report_system_event(SystemEvent::Resumed);
        return TRUE;
    case WM_QUERYENDSESSION:
        return TRUE; // nothing here to ask the user about: the workspace keeps its own work
    case WM_ENDSESSION:
        // ENDSESSION_CLOSEAPP: not the session but an installer (ours, or one that goes through
        // the Restart Manager) needs the program's files; it ends the same way.
        if (core && wparam) core->end_session((static_cast<UINT>(lparam) & ENDSESSION_CLOSEAPP) != 0);
        return 0;
    case WM_CLOSE:
        if (state) {
            core->close_requested(*state);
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
        if (core) core->window_destroyed(hwnd);
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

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
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return fail("cannot register the window class: {}", win32::system_message(GetLastError()));
    registered = true;
    return {};
}

Monitor monitor_info(HMONITOR monitor) {
    MONITORINFOEXW info{};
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
    return TRUE;
}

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

} // namespace

WindowState* AppCore::find(std::string_view label) {
    for (auto& state : m_windows)
        if (state->label == label) return state.get();
    return nullptr;
}

WindowState* AppCore::find(HWND hwnd) {
    for (auto& state : m_windows)
        if (state->hwnd == hwnd) return state.get();
    return nullptr;
}

std::vector<std::string> AppCore::labels() const {
    std::lock_guard lock(m_labels_lock);
    return m_labels;
}

bool AppCore::has_label(std::string_view label) const {
    std::lock_guard lock(m_labels_lock);
    return std::find(m_labels.begin(), m_labels.end(), label) != m_labels.end();
}

void AppCore::report_window_event(const std::string& label, const WindowEvent& event) {
    const Window window = window_handle(label);
    const AppHandle app = handle();
    for (const Service& service : m_services) {
        if (!service.window_event) continue;
        try {
            service.window_event(app, window, event);
        } catch (...) {
            ORLUNE_LOG(Error, kTarget, "service {}: a window event handler threw; ignored", service.name);
        }
    }
}

void AppCore::report_geometry(WindowState& state) {
    if (IsIconic(state.hwnd)) return;
    const Position position = outer_position_of(state.hwnd);
    const Size size = inner_size_of(state.hwnd);
    const bool moved = position != state.reported_position;
    const bool resized = size != state.reported_size;
    state.reported_position = position;
    state.reported_size = size;
    if (!state.announced) return;
    const std::string label = state.label;
    if (moved) {
        ORLUNE_LOG(Debug, kTarget, "window {} moved to {},{}", label, position.x, position.y);
        report_window_event(label, {WindowEvent::Kind::Moved, position, {}});
    }
    if (resized && find(label)) {
        ORLUNE_LOG(Debug, kTarget, "window {} resized to {}x{}", label, size.width, size.height);
        report_window_event(label, {WindowEvent::Kind::Resized, {}, size});
    }
}

void AppCore::close_requested(WindowState& state) {
    const std::string label = state.label;
    const HWND hwnd = state.hwnd;
    report_window_event(label, {WindowEvent::Kind::CloseRequested, {}, {}});
    if (find(label) == nullptr) return; // a hook destroyed it already
    // Closing the last window ends the program. The loop ends first and the window is destroyed
    // after the services' exit hooks, as the windows a quit request leaves open are.
    if (m_windows.size() == 1) {
        request_exit(0, false);
        return;
    }
    DestroyWindow(hwnd);
}

void AppCore::window_destroyed(HWND hwnd) {
    const auto found = std::find_if(m_windows.begin(), m_windows.end(),
                                    [hwnd](const auto& state) { return state->hwnd == hwnd; });
    if (found == m_windows.end()) return;
    std::unique_ptr<WindowState> state = std::move(*found);
    m_windows.erase(found);
    {
        std::lock_guard lock(m_labels_lock);
        std::erase(m_labels, state->label);
    }
    state->view.reset();
    ORLUNE_LOG(Debug, kTarget, "window '{}' closed", state->label);
    // Closing the last window ends the program.
    if (m_windows.empty() && m_loop_alive.load()) request_exit(0, false);
}

Result<Window> AppCore::create_window(WindowOptions options) {
    if (options.label.empty()) return fail("a window needs a label");
    if (find(options.label)) return fail("a window labelled '{}' already exists", options.label);
    ORLUNE_TRY_VOID(register_window_class());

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
    state->core = this;
    state->label = options.label;
    state->on_navigation = std::move(options.on_navigation);
    state->on_page_load = std::move(options.on_page_load);
    state->on_load_failed = std::move(options.on_load_failed);
    state->min_inner_size = options.min_inner_size;
    state->decorations = options.decorations;
    state->resizable = options.resizable;
    WindowState* raw = state.get();
    m_windows.push_back(std::move(state));
    {
        std::lock_guard lock(m_labels_lock);
        m_labels.push_back(options.label);
    }
    auto forget = [this, raw] {
        std::erase_if(m_windows, [raw](const auto& s) { return s.get() == raw; });
        std::lock_guard lock(m_labels_lock);
        std::erase(m_labels, raw->label);
    };

    const std::wstring title = win32::to_wide(options.title);
    HWND hwnd = CreateWindowExW(ex_style, kWindowClass, title.c_str(), style, x, y, outer.cx, outer.cy,
                                nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!hwnd) {
        const DWORD error = GetLastError();
        forget();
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
    events.navigation_starting = [this, label](std::string_view url) {
        WindowState* window = find(label);
        if (!window || !window->on_navigation) return true;
        try {
            return window->on_navigation(url);
        } catch (...) {
            ORLUNE_LOG(Error, kTarget, "a navigation handler threw; the navigation is cancelled");
            return false;
        }
    };
    events.page_load = [this, label](PageLoadEvent event, std::string_view url) {
        WindowState* window = find(label);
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
    events.load_failed = [this, label](std::string_view url, LoadFailure failure) {
        WindowState* window = find(label);
        if (!window || !window->on_load_failed) return false;
        try {
            return window->on_load_failed(url, failure);
        } catch (...) {
            ORLUNE_LOG(Error, kTarget, "a load-failed handler threw; ignored");
            return false;
        }
    };
    events.bridge_message = [this, label](std::string_view body, std::string_view page_url,
                                          OriginClass origin) {
        if (WindowState* window = find(label)) handle_bridge_message(*window, body, page_url, origin);
    };
    events.local_request = [this](std::string_view url) { return serve_local(url); };
    events.download = std::move(options.on_download);
    events.authentication = std::move(options.on_authentication);
    events.permission = std::move(options.on_permission);
    events.process_failed = [this, label](WebProcessFailure failure) {
        // Not from inside the runtime's event: a view made again must not be made in it.
        (void)post([this, label, failure] { recover_view(label, failure); });
    };

    win32::WebViewSettings settings{engine_data_folder(m_context.config.identifier), m_context.page_background,
                                    m_context.console_to_stdout};
    if (options.browsing) {
        settings.browsing_keys = true;
        settings.zoom = is_valid_zoom(options.browsing->zoom) ? options.browsing->zoom : kDefaultZoom;
        events.browsing = std::move(options.browsing->allow);
        events.zoom_changed = [this, label, then = std::move(options.browsing->zoom_changed)](double zoom) {
            if (WindowState* window = find(label)) window->view_settings.zoom = zoom; // for a view made again
            if (then) then(zoom);
        };
    }
    raw->view_settings = settings;
    raw->view_events = events;
    auto view = win32::make_web_view(hwnd, label, settings, std::move(events));
    if (!view) {
        DestroyWindow(hwnd); // removes it from the registry
        return fail("cannot create the web view of '{}': {}", label, view.error().message);
    }
    raw->view = std::move(*view);
    RECT client{};
    GetClientRect(hwnd, &client);
    raw->view->fit(client);

    // Scripts: the services' (in registration order), then the window's own.
    for (const Service& service : m_services)
        for (const PageScript& script : service.page_scripts) raw->view_scripts.push_back(script);
    for (std::string& script : options.init_scripts) raw->view_scripts.push_back({std::move(script), false});
    for (const PageScript& script : raw->view_scripts) raw->view->add_init_script(script.source, script.local_pages_only);

    // The services place the window before it is first shown, so it never jumps.
    Window window = window_handle(label);
    for (const Service& service : m_services)
        if (service.window_created) service.window_created(handle(), window);
    if (WindowState* created = find(label)) created->announced = true;

    // Shown as the services left it: a window they maximized stays maximized.
    if (options.visible && find(label)) {
        if (!IsWindowVisible(hwnd)) ShowWindow(hwnd, options.focused ? SW_SHOW : SW_SHOWNA);
        if (options.focused) SetForegroundWindow(hwnd);
    }
    if (WindowState* shown = find(label); shown && shown->view) {
        if (auto navigated = shown->view->navigate(absolute_url(options.url)); !navigated)
            ORLUNE_LOG(Warn, kTarget, "window '{}': {}", label, navigated.error().message);
    }
    return window;
}

void AppCore::recover_view(const std::string& label, WebProcessFailure failure) {
    WindowState* window = find(label);
    if (!window || !window->view || m_quitting) return;
    if (window->shown_url.empty()) {
        ORLUNE_LOG(Error, kTarget, "window '{}': the web process {} before any page", label, describe(failure));
        return;
    }
    const Recovery recovery =
        recover(window->process_failures, label, failure, window->shown_url, m_context.stopped_page);
    if (failure == WebProcessFailure::EngineGone) {
        // The controller died with the browser process: a new one, from a new environment,
        // with the same scripts.
        window->view.reset();
        auto view = win32::make_web_view(window->hwnd, label, window->view_settings, window->view_events);
        if (!view) {
            ORLUNE_LOG(Error, kTarget, "window '{}': cannot make the web view again: {}", label, view.error().message);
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
        ORLUNE_LOG(Error, kTarget, "window '{}': cannot load {} again: {}", label, recovery.address,
                   navigated.error().message);
}

// ---- Window -------------------------------------------------------------------------------

Window::Window(std::shared_ptr<AppCore> core, std::string label)
    : m_core(std::move(core)), m_label(std::move(label)) {}

namespace {

/// Runs `fn` with the window on the main thread and waits for its result.
template <class T>
Result<T> with_window(const std::shared_ptr<AppCore>& core, const std::string& label,
                      std::function<Result<T>(WindowState&)> fn) {
    return core->call_on_main<T>([core, label, fn = std::move(fn)]() -> Result<T> {
        WindowState* state = core->find(label);
        if (!state) return fail("no window labelled '{}'", label);
        return fn(*state);
    });
}

/// Setters: done at once on the main thread, posted from other threads.
Result<void> act(const std::shared_ptr<AppCore>& core, const std::string& label,
                 std::function<Result<void>(WindowState&)> fn) {
    if (core->on_main_thread()) {
        WindowState* state = core->find(label);
        if (!state) return fail("no window labelled '{}'", label);
        return fn(*state);
    }
    if (!core->has_label(label)) return fail("no window labelled '{}'", label);
    return core->post([core, label, fn = std::move(fn)] {
        if (WindowState* state = core->find(label)) {
            if (auto done = fn(*state); !done)
                ORLUNE_LOG(Warn, kTarget, "window '{}': {}", label, done.error().message);
        }
    });
}

} // namespace

Result<void> Window::navigate(std::string_view url) const {
    return act(m_core, m_label, [url = absolute_url(url)](WindowState& state) -> Result<void> {
        if (!state.view) return fail("the window has no web view");
        return state.view->navigate(url);
    });
}

Result<void> Window::unminimize() const {
    return act(m_core, m_label, [](WindowState& state) -> Result<void> {
        if (IsIconic(state.hwnd)) ShowWindow(state.hwnd, SW_RESTORE);
        return {};
    });
}

Result<void> Window::show() const {
    return act(m_core, m_label, [](WindowState& state) -> Result<void> {
        ShowWindow(state.hwnd, SW_SHOW);
        return {};
    });
}

Result<void> Window::hide() const {
    return act(m_core, m_label, [](WindowState& state) -> Result<void> {
        ShowWindow(state.hwnd, SW_HIDE);
        return {};
    });
}

Result<void> Window::focus() const {
    return act(m_core, m_label, [](WindowState& state) -> Result<void> {
        SetForegroundWindow(state.hwnd);
        SetFocus(state.hwnd);
        return {};
    });
}

Result<void> Window::close() const {
    return act(m_core, m_label, [](WindowState& state) -> Result<void> {
        PostMessageW(state.hwnd, WM_CLOSE, 0, 0);
        return {};
    });
}

Result<Size> Window::inner_size() const {
    return with_window<Size>(m_core, m_label,
                             [](WindowState& state) -> Result<Size> { return inner_size_of(state.hwnd); });
}

Result<Position> Window::outer_position() const {
    return with_window<Position>(m_core, m_label,
                                 [](WindowState& state) -> Result<Position> { return outer_position_of(state.hwnd); });
}

Result<bool> Window::is_maximized() const {
    return with_window<bool>(m_core, m_label,
                             [](WindowState& state) -> Result<bool> { return IsZoomed(state.hwnd) != 0; });
}

Result<bool> Window::is_minimized() const {
    return with_window<bool>(m_core, m_label,
                             [](WindowState& state) -> Result<bool> { return IsIconic(state.hwnd) != 0; });
}

Result<bool> Window::is_visible() const {
    return with_window<bool>(m_core, m_label,
                             [](WindowState& state) -> Result<bool> { return IsWindowVisible(state.hwnd) != 0; });
}

Result<bool> Window::is_decorated() const {
    return with_window<bool>(m_core, m_label,
                             [](WindowState& state) -> Result<bool> { return state.decorations; });
}

Result<bool> Window::is_fullscreen() const {
    return with_window<bool>(m_core, m_label,
                             [](WindowState& state) -> Result<bool> { return state.windowed.has_value(); });
}

Result<std::optional<Monitor>> Window::current_monitor() const {
    return with_window<std::optional<Monitor>>(
        m_core, m_label, [](WindowState& state) -> Result<std::optional<Monitor>> {
            HMONITOR monitor = MonitorFromWindow(state.hwnd, MONITOR_DEFAULTTONULL);
            if (!monitor) return std::optional<Monitor>{};
            return std::optional<Monitor>{monitor_info(monitor)};
        });
}

Result<std::vector<Monitor>> Window::available_monitors() const {
    return with_window<std::vector<Monitor>>(
        m_core, m_label, [](WindowState&) -> Result<std::vector<Monitor>> {
            std::vector<Monitor> monitors;
            EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&monitors));
            return monitors;
        });
}

Result<void> Window::set_position(Position position) const {
    return act(m_core, m_label, [position](WindowState& state) -> Result<void> {
        SetWindowPos(state.hwnd, nullptr, position.x, position.y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return {};
    });
}

Result<void> Window::set_inner_size(Size size) const {
    return act(m_core, m_label, [size](WindowState& state) -> Result<void> {
        const SIZE outer = outer_for({size.width, size.height},
                                     static_cast<DWORD>(GetWindowLongPtrW(state.hwnd, GWL_STYLE)),
                                     static_cast<DWORD>(GetWindowLongPtrW(state.hwnd, GWL_EXSTYLE)),
                                     dpi_of(state.hwnd));
        SetWindowPos(state.hwnd, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return {};
    });
}

Result<void> Window::maximize() const {
    return act(m_core, m_label, [](WindowState& state) -> Result<void> {
        ShowWindow(state.hwnd, SW_MAXIMIZE);
        return {};
    });
}

Result<void> Window::unmaximize() const {
    return act(m_core, m_label, [](WindowState& state) -> Result<void> {
        if (IsZoomed(state.hwnd)) ShowWindow(state.hwnd, SW_RESTORE);
        return {};
    });
}

Result<void> Window::toggle_maximize() const {
    return act(m_core, m_label, [](WindowState& state) -> Result<void> {
        ShowWindow(state.hwnd, IsZoomed(state.hwnd) ? SW_RESTORE : SW_MAXIMIZE);
        return {};
    });
}

Result<void> Window::set_fullscreen(bool fullscreen) const {
    return act(m_core, m_label, [fullscreen](WindowState& state) -> Result<void> {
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
    });
}

Result<void> Window::set_decorations(bool decorations) const {
    return act(m_core, m_label, [decorations](WindowState& state) -> Result<void> {
        if (decorations == state.decorations) return {};
        state.decorations = decorations;
        const DWORD frame = style_for(decorations, state.resizable);
        if (state.windowed) {
            // Full-screen has no frame: the new one is put on when it ends.
            state.windowed->style = frame | (state.windowed->style & kStateStyles);
            return {};
        }
        const auto kept = static_cast<DWORD>(GetWindowLongPtrW(state.hwnd, GWL_STYLE)) & kStateStyles;
        SetWindowLongPtrW(state.hwnd, GWL_STYLE, frame | kept);
        SetWindowPos(state.hwnd, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        return {};
    });
}

Result<void> Window::emit(std::string_view event, nlohmann::json payload) const {
    return act(m_core, m_label,
               [core = m_core, label = m_label, event = std::string(event),
                payload = std::move(payload)](WindowState&) -> Result<void> {
                   core->deliver_event(event, payload, label);
                   return {};
               });
}

} // namespace orlune::shell
