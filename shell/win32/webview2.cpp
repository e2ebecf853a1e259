// SPDX-License-Identifier: MIT
// The web view on the WebView2 runtime: the environment and the views. One environment per
// process (data folder under the local application-data folder), one controller per window, both
// created asynchronously: until the controller exists, navigations, scripts and messages wait in
// the view and are applied in order. The runtime calls back on the main thread (a single-threaded
// apartment); every COM object is released there, and a view's destructor removes its handlers
// and closes its controller, so no callback outlives its window. The view's events are handled
// by the pieces webview2_view.h lists; the decisions themselves are in webview2_rules.h and,
// where both backends share them, in shell/ (local_origin.h, navigation_rules.h).
//
// The loader (WebView2Loader.dll) is loaded at run time from the program's own folder, never
// from the search path: a missing loader or runtime is then the program's own error (one log
// line, a message box, exit status 101) instead of the system's refusal to start the program.
#include <cstdio>
#include <cstdlib>

#include "shell/rendering.h"
#include "shell/scripts.h"
#include "shell/win32/webview2_browsing.h"
#include "shell/win32/webview2_view.h"

namespace orlune::shell::win32::webview2 {

LPWSTR task_copy(std::wstring_view text) {
    // The block comes from the COM task allocator because the runtime frees the strings these
    // getters return with CoTaskMemFree. The extra element is for the terminator: a 3-character
    // text takes 4 elements, 8 bytes with Windows' 2-byte wchar_t.
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (!copy) return nullptr;
    text.copy(copy, text.size());
    // wstring_view::copy writes no terminator, so it is added by hand.
    copy[text.size()] = L'\0';
    return copy;
}

std::string hresult_text(HRESULT result) {
    // The cast to unsigned makes a failure code print as its usual eight hex digits: E_FAIL, a
    // negative HRESULT, comes out as 0x80004005.
    return fmt::format("0x{:08X} {}", static_cast<std::uint32_t>(result),
                       system_message(static_cast<DWORD>(result)));
}

std::string view_address(const ViewState& state) {
    TaskString source;
    if (state.view) state.view->get_Source(source.out());
    return source.utf8();
}

namespace {

/// The oldest runtime with everything this backend needs (custom scheme registrations); newer
/// interfaces (the external-scheme prompt) are used where the runtime has them.
constexpr wchar_t kOldestRuntime[] = L"101.0.1210.39";
constexpr char kRuntimeDownload[] = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

using EnvironmentCompleted =
    Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
             IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted =
    Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
             IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;

/// The browser arguments for rendering. The engine chooses between the GPU and software
/// painting itself (it keeps its own list of GPUs and drivers known to fail, falls back to
/// software where there is no usable GPU and restarts its GPU process in software after it
/// crashed): only the mode forced with ORLUNE_RENDERING is passed on ("--disable-gpu" or
/// "--ignore-gpu-blocklist"), unless the user set the engine's own
/// WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS, which it reads instead. The engine has no DMA-BUF
/// renderer to switch off.
std::wstring rendering_arguments() {
    const char* forced = std::getenv(std::string(kRenderingVariable).c_str());
    const bool engine_arguments = std::getenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS") != nullptr;
    const std::string arguments = webview2_rendering_arguments(
        forced ? std::optional<std::string_view>(forced) : std::nullopt, engine_arguments);
    ORLUNE_LOG(Info, "orlune_shell::rendering", "rendering: {}",
               !arguments.empty() ? "browser arguments " + arguments
               : engine_arguments ? std::string("the engine's (WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS set)")
                                  : std::string("the engine's choice"));
    return to_wide(arguments);
}

/// The environment's options: the engine's defaults, the rendering arguments, plus the local
/// scheme.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions4 {
public:
    EnvironmentOptions() : m_scheme(local_scheme_registration()), m_arguments(rendering_arguments()) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        // The object has two interface bases and so two different interface pointers. COM identity
        // requires that asking for IUnknown gives the same pointer every time, whichever interface
        // was asked, so IUnknown is answered through the first base in each case.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions)) {
            *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
        } else if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions4)) {
            *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        *value = task_copy(m_arguments.c_str());
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return empty(value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        *value = task_copy(kOldestRuntime);
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
        UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
        *count = 0;
        *registrations = static_cast<ICoreWebView2CustomSchemeRegistration**>(
            CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*)));
        if (!*registrations) return E_OUTOFMEMORY;
        // The array hands the caller a reference of its own, which the caller releases. Without
        // this AddRef that release would take away the one m_scheme holds, and the registration
        // would be destroyed while the options still point to it.
        m_scheme->AddRef();
        (*registrations)[0] = m_scheme.Get();
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
        return E_NOTIMPL;
    }

private:
    static HRESULT empty(LPWSTR* value) {
        *value = task_copy(L"");
        return *value ? S_OK : E_OUTOFMEMORY;
    }

    ComPtr<ICoreWebView2CustomSchemeRegistration> m_scheme;
    std::wstring m_arguments;
    std::atomic<ULONG> m_references{1};
};

// ---- The missing runtime ----------------------------------------------------------------------

enum class Missing { Loader, Runtime, Start };

/// One error line, a message box naming what is missing and where to get it, exit status 101.
[[noreturn]] void cannot_host_pages(Missing what, const std::string& detail) {
    std::string text;
    switch (what) {
    case Missing::Loader:
        ORLUNE_LOG(Error, kTarget, "WebView2 loader unavailable: {}", detail);
        text = "orlune cannot start: WebView2Loader.dll, which comes with orlune, is missing or "
               "damaged in the folder of orlune.exe.\n\nInstall orlune again to restore it.";
        break;
    case Missing::Runtime:
        ORLUNE_LOG(Error, kTarget, "WebView2 Runtime unavailable: {}", detail);
        text = fmt::format("orlune cannot start: the WebView2 Runtime is not installed.\n\n"
                           "Install the WebView2 Runtime from Microsoft ({}), then start orlune again.",
                           kRuntimeDownload);
        break;
    case Missing::Start:
        ORLUNE_LOG(Error, kTarget, "WebView2 Runtime failed to start: {}", detail);
        text = fmt::format("orlune cannot start: the WebView2 Runtime failed to start ({}).\n\n"
                           "Install or repair the WebView2 Runtime from Microsoft ({}), then start "
                           "orlune again.",
                           detail, kRuntimeDownload);
        break;
    }
    // The box below blocks until the user closes it, so buffered output is written out first and
    // the error line can be read in the meantime.
    std::fflush(stdout);
    MessageBoxW(nullptr, to_wide(text).c_str(), L"orlune", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    std::fflush(stdout);
    std::fflush(stderr);
    // std::exit does not unwind the stack: the locals of the callers, such as a view still being
    // set up, are not destroyed. Code after a call to this function is never reached, and callers
    // rely on that instead of returning an error.
    std::exit(101);
}

// ---- The environment, one per process --------------------------------------------------------

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using AvailableVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

/// The folder of the running program, with a trailing backslash.
std::wstring program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // On a buffer that is too small the function cuts the path and returns the buffer's size,
        // so only a length below the size proves the whole path is there. Otherwise the buffer
        // doubles, from 260 to 520 to 1040 characters and so on, and the call is made again.
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    // The cut keeps the separator, so a file name can be appended directly: in C:\App\orlune.exe
    // the last backslash is at index 6 and the first 7 characters, C:\App\, are returned. The
    // result is empty when the path is unknown or has no separator.
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

class Environment {
public:
    using Waiter = std::function<void(ICoreWebView2Environment*)>;

    /// Calls `waiter` with the environment once it exists (at once when it does). A missing
    /// loader or runtime ends the program.
    void when_ready(const WebViewSettings& settings, Waiter waiter) {
        // Three states are possible: nothing yet, creation under way, and ready. Ready runs the
        // waiter before this call returns, so callers must be prepared for both a synchronous and
        // a later call.
        if (m_environment) {
            waiter(m_environment.Get());
            return;
        }
        // The waiter is queued before start(), because the completion callback serves what is in
        // this list. Views made while creation is under way just join it; the settings that count
        // are those of the caller that found nothing started.
        m_waiters.push_back(std::move(waiter));
        if (!m_starting) start(settings);
    }

    /// The browser process went: views made from now on get a new environment (the dead views
    /// keep the old one until they go).
    void forget() {
        if (!m_starting) m_environment.Reset();
    }

    /// Every view is gone: the environment goes too (on the main thread).
    void release_if_unused(std::size_t views) {
        // After the reset the next when_ready goes through start() again and makes a new
        // environment. While creation is under way there is nothing here to release yet.
        if (views == 0 && !m_starting) m_environment.Reset();
    }

private:
    void start(const WebViewSettings& settings) {
        m_starting = true;
        const HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (FAILED(apartment))
            cannot_host_pages(Missing::Start, "the main thread's COM apartment: " + hresult_text(apartment));

        const std::wstring loader_path = program_folder() + L"WebView2Loader.dll";
        HMODULE loader = LoadLibraryExW(loader_path.c_str(), nullptr,
                                        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!loader)
            cannot_host_pages(Missing::Loader,
                              fmt::format("{}: {}", to_utf8(loader_path), system_message(GetLastError())));
        auto create = reinterpret_cast<CreateEnvironment>(
            reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
        auto version = reinterpret_cast<AvailableVersion>(
            reinterpret_cast<void*>(GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
        if (!create || !version)
            cannot_host_pages(Missing::Loader, to_utf8(loader_path) + " lacks the loader's functions");

        TaskString installed;
        const HRESULT found = version(nullptr, installed.out());
        if (FAILED(found) || installed.utf8().empty())
            cannot_host_pages(Missing::Runtime,
                              FAILED(found) ? hresult_text(found) : std::string("no installed version found"));
        ORLUNE_LOG(Info, kTarget, "WebView2 Runtime {}", installed.utf8());

        if (settings.data_folder.empty())
            cannot_host_pages(Missing::Start, "no local application-data folder for its data");
        const std::wstring data_folder = to_wide(settings.data_folder);
        ComPtr<ICoreWebView2EnvironmentOptions> options;
        options.Attach(static_cast<ICoreWebView2EnvironmentOptions*>(new EnvironmentOptions()));
        auto completed = make_callback<EnvironmentCompleted>(
            [this](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
                m_starting = false;
                if (FAILED(result) || !environment) cannot_host_pages(Missing::Start, hresult_text(result));
                m_environment = environment;
                auto waiters = std::move(m_waiters);
                m_waiters.clear();
                for (auto& waiter : waiters) waiter(m_environment.Get());
                return S_OK;
            });
        const HRESULT started = create(nullptr, data_folder.c_str(), options.Get(), completed.Get());
        if (FAILED(started)) {
            if (started == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
                cannot_host_pages(Missing::Runtime, hresult_text(started));
            cannot_host_pages(Missing::Start, hresult_text(started));
        }
    }

    ComPtr<ICoreWebView2Environment> m_environment;
    std::vector<Waiter> m_waiters;
    bool m_starting = false;
};

Environment& environment() {
    static Environment* shared = new Environment(); // released by hand, never at static destruction
    return *shared;
}

// The number of WebView2View objects alive, raised in the constructor and lowered in the
// destructor. At 0 the shared environment is released. A plain integer is enough because views are
// made and destroyed on the main thread.
std::size_t g_views = 0;

/// The pages' background on the windows themselves too, so nothing white shows before the view.
void paint_window_background(HWND parent, std::optional<Rgb> colour) {
    if (!colour) return;
    // Made once, from the colour of the first call that has one, and kept for the life of the
    // process because the window class goes on painting with it. The setting below is the class's,
    // not the window's, so it covers every window of that class.
    static HBRUSH brush = CreateSolidBrush(RGB(colour->red, colour->green, colour->blue));
    if (brush) SetClassLongPtrW(parent, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(brush));
}

void configure(ViewState& state) {
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(state.view->get_Settings(&settings))) {
        const RuntimeSettings wanted = runtime_settings(state.settings.developer_tools, state.settings.browsing_keys);
        settings->put_AreDevToolsEnabled(wanted.dev_tools);
        settings->put_IsStatusBarEnabled(wanted.status_bar);
        settings->put_IsZoomControlEnabled(wanted.zoom_control);
        settings->put_AreDefaultContextMenusEnabled(wanted.context_menus);
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_IsWebMessageEnabled(TRUE);
        ComPtr<ICoreWebView2Settings3> keys;
        if (SUCCEEDED(query(settings, IID_ICoreWebView2Settings3, keys)))
            keys->put_AreBrowserAcceleratorKeysEnabled(wanted.browser_keys);
        state.zoom = is_valid_zoom(state.settings.zoom) ? state.settings.zoom : kDefaultZoom;
    }
    // Until the first document: the local screens' colour, as the window's own background.
    if (auto colour = parse_background(state.settings.page_background)) {
        ComPtr<ICoreWebView2Controller2> controller;
        if (SUCCEEDED(query(state.controller, IID_ICoreWebView2Controller2, controller))) {
            controller->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, colour->red, colour->green, colour->blue});
            state.canvas = RuntimeCanvas{*colour, false};
        }
    }
}

/// Each piece connects its own handlers (webview2_view.h).
void connect(const std::shared_ptr<ViewState>& state) {
    connect_navigation(state);
    connect_bridge(state);
    connect_local_origin(state);
    connect_browsing(state);
    connect_downloads(state);
    connect_permissions(state);
}

/// Takes every handler off, on the main thread.
void disconnect(ViewState& state) {
    for (auto& remove : state.removers) remove();
    // The removers hold references to the view, so clearing the list is part of letting it go.
    state.removers.clear();
}

class WebView2View final : public WebView {
public:
    explicit WebView2View(std::shared_ptr<ViewState> state) : m_state(std::move(state)) { ++g_views; }

    ~WebView2View() override {
        ViewState& state = *m_state;
        // The order matters. Handlers come off first, so that neither the cancelled downloads nor
        // Close call back into a view half taken down. Downloads are cancelled while the
        // controller is still open. Close comes before the references are dropped, because
        // releasing them is not the same as shutting the view down.
        disconnect(state);
        cancel_downloads(state);
        if (state.controller) state.controller->Close();
        state.view.Reset();
        state.controller.Reset();
        state.environment.Reset();
        state.pending.clear();
        // `state` refers to what this pointer owns and must not be used after this line.
        m_state.reset(); // a controller still being created finds nothing and closes itself
        // Comes last, when this view's own reference to the environment is gone. With two views
        // open the first to close brings the count to 1 and changes nothing; the second brings it
        // to 0 and the environment is released.
        environment().release_if_unused(--g_views);
    }

    Result<void> navigate(std::string_view url) override {
        std::weak_ptr<ViewState> weak = m_state;
        m_state->apply_or_queue([weak, url = std::string(url)] {
            auto state = weak.lock();
            if (!state) return;
            // The hook is asked by NavigationStarting, like every other top-level navigation.
            if (state->shell_navigations.size() >= 8) state->shell_navigations.erase(state->shell_navigations.begin());
            state->shell_navigations.push_back(url);
            const HRESULT result = state->view->Navigate(to_wide(url).c_str());
            if (FAILED(result))
                ORLUNE_LOG(Warn, kTarget, "window {}: cannot navigate to {}: {}", state->label, url,
                           hresult_text(result));
        });
        return {};
    }

    std::uint64_t document() const override { return m_state ? m_state->document : 0; }

    void add_init_script(std::string source, bool local_pages_only) override {
        std::weak_ptr<ViewState> weak = m_state;
        // The script is wrapped now and registered when the step runs. It takes effect for
        // documents created after that, so a script meant for the first page must be added before
        // the first navigate.
        m_state->apply_or_queue([weak, script = guarded_init_script(source, local_pages_only)] {
            if (auto state = weak.lock()) state->view->AddScriptToExecuteOnDocumentCreated(to_wide(script).c_str(), nullptr);
        });
    }

    void post_message(std::string json) override {
        std::weak_ptr<ViewState> weak = m_state;
        m_state->apply_or_queue([weak, json = std::move(json)] {
            if (auto state = weak.lock()) state->view->PostWebMessageAsJson(to_wide(json).c_str());
        });
    }

    void fit(const RECT& client) override {
        // Stored even when there is no controller yet; controller_ready then uses the latest size,
        // not the one the window was created with.
        m_state->bounds = client;
        if (m_state->controller) m_state->controller->put_Bounds(client);
    }

    void focus() override {
        if (m_state->controller) m_state->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }

    void parent_moved() override {
        if (m_state->controller) m_state->controller->NotifyParentWindowPositionChanged();
    }

private:
    std::shared_ptr<ViewState> m_state;
};

void controller_ready(const std::shared_ptr<ViewState>& state, ICoreWebView2Controller* controller) {
    state->controller = controller;
    // Setting state->view is what switches apply_or_queue from queueing to running steps at once.
    // If the view cannot be had, the function returns early and the queued steps are not run.
    if (FAILED(controller->get_CoreWebView2(&state->view)) || !state->view) {
        ORLUNE_LOG(Error, kTarget, "window {}: the web view did not come with its controller", state->label);
        return;
    }
    // Settings and handlers are in place before the queued navigations run below, so the first
    // page already loads under them and its events are seen.
    configure(*state);
    connect(state);
    controller->put_Bounds(state->bounds);
    controller->put_IsVisible(TRUE);
    // The shell's own scripts first, then the services' and the window's, then navigations.
    state->view->AddScriptToExecuteOnDocumentCreated(to_wide(guarded_init_script(scripts::kBridge, false)).c_str(), nullptr);
    state->view->AddScriptToExecuteOnDocumentCreated(to_wide(guarded_init_script(scripts::kWebView2Relay, false)).c_str(), nullptr);
    state->view->AddScriptToExecuteOnDocumentCreated(to_wide(guarded_init_script(scripts::kDragRegion, false)).c_str(), nullptr);
    // The drop guard belongs in every frame: a drop on a frame that takes nothing would load the
    // file into the window.
    state->view->AddScriptToExecuteOnDocumentCreated(to_wide(std::string(scripts::kDropGuard)).c_str(), nullptr);
    // Moved out before the loop, so the vector being walked cannot change under it. The steps run
    // in the order they were requested.
    auto pending = std::move(state->pending);
    state->pending.clear();
    for (auto& step : pending) step();
}

} // namespace

void forget_environment() { environment().forget(); }

} // namespace orlune::shell::win32::webview2

namespace orlune::shell::win32 {

Result<std::unique_ptr<WebView>> make_web_view(HWND parent, std::string_view label,
                                               const WebViewSettings& settings, WebViewEvents events) {
    using namespace webview2;
    auto state = std::make_shared<ViewState>();
    state->parent = parent;
    state->label = std::string(label);
    state->settings = settings;
    state->events = std::move(events);
    GetClientRect(parent, &state->bounds);
    paint_window_background(parent, parse_background(settings.page_background));
    auto view = std::make_unique<WebView2View>(state);

    std::weak_ptr<ViewState> weak = state;
    environment().when_ready(settings, [weak](ICoreWebView2Environment* shared) {
        auto state = weak.lock();
        if (!state) return;
        state->environment = shared;
        auto completed = make_callback<ControllerCompleted>(
            [weak](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
                auto state = weak.lock();
                if (!state) {
                    if (controller) controller->Close(); // the window is gone
                    return S_OK;
                }
                if (FAILED(result) || !controller) cannot_host_pages(Missing::Start, hresult_text(result));
                controller_ready(state, controller);
                return S_OK;
            });
        const HRESULT started = shared->CreateCoreWebView2Controller(state->parent, completed.Get());
        if (FAILED(started)) cannot_host_pages(Missing::Start, hresult_text(started));
    });
    return std::unique_ptr<WebView>(std::move(view));
}

} // namespace orlune::shell::win32
