// SPDX-License-Identifier: MIT
// The web view on the WebView2 runtime. One environment per process (data folder under the local
// application-data folder), one controller per window, both created asynchronously: until the
// controller exists, navigations, scripts and messages wait in the view and are applied in order.
// The runtime calls back on the main thread (a single-threaded apartment); every COM object is
// released there, and a view's destructor removes its handlers and closes its controller, so no
// callback outlives its window. The decisions themselves are in webview2_rules.h.
//
// The loader (WebView2Loader.dll) is loaded at run time from the program's own folder, never
// from the search path: a missing loader or runtime is then the program's own error (one log
// line, a message box, exit status 101) instead of the system's refusal to start the program.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include "WebView2.h"

#include "base/log.h"
#include "config/shell_config.h"
#include "shell/download_names.h"
#include "shell/page_log.h"
#include "shell/opener.h"
#include "shell/scripts.h"
#include "shell/win32/text.h"
#include "shell/win32/webview.h"
#include "shell/win32/webview2_browsing.h"

namespace orlune::shell::win32 {

namespace {

using Microsoft::WRL::ComPtr;

constexpr std::string_view kTarget = "orlune_shell::webview";
/// The oldest runtime with everything this backend needs (custom scheme registrations); newer
/// interfaces (the external-scheme prompt) are used where the runtime has them.
constexpr wchar_t kOldestRuntime[] = L"101.0.1210.39";
constexpr char kRuntimeDownload[] = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

// ---- COM plumbing --------------------------------------------------------------------------

/// A completion or event handler around a function; reference-counted like any COM object.
template <class Interface, const IID& kIid, class... Args>
class Callback final : public Interface {
public:
    using Function = std::function<HRESULT(Args...)>;
    explicit Callback(Function function) : m_function(std::move(function)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        // A handler may close its own window, which takes this handler off (and releases it)
        // while it runs.
        ComPtr<Interface> keep(this);
        try {
            return m_function(args...);
        } catch (...) {
            ORLUNE_LOG(Error, kTarget, "a web view callback threw; ignored");
            return S_OK;
        }
    }

private:
    Function m_function;
    std::atomic<ULONG> m_references{1};
};

template <class C>
ComPtr<C> make_callback(typename C::Function function) {
    ComPtr<C> callback;
    callback.Attach(new C(std::move(function)));
    return callback;
}

using EnvironmentCompleted =
    Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
             IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted =
    Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
             IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using NavigationStarting =
    Callback<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler,
             ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NavigationCompleted =
    Callback<ICoreWebView2NavigationCompletedEventHandler, IID_ICoreWebView2NavigationCompletedEventHandler,
             ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>;
using ContentLoading =
    Callback<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler,
             ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>;
using MessageReceived =
    Callback<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler,
             ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using ResourceRequested =
    Callback<ICoreWebView2WebResourceRequestedEventHandler, IID_ICoreWebView2WebResourceRequestedEventHandler,
             ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using NewWindowRequested =
    Callback<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler,
             ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using DownloadStarting =
    Callback<ICoreWebView2DownloadStartingEventHandler, IID_ICoreWebView2DownloadStartingEventHandler,
             ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*>;
using DownloadStateChanged =
    Callback<ICoreWebView2StateChangedEventHandler, IID_ICoreWebView2StateChangedEventHandler,
             ICoreWebView2DownloadOperation*, IUnknown*>;
using Authentication =
    Callback<ICoreWebView2BasicAuthenticationRequestedEventHandler,
             IID_ICoreWebView2BasicAuthenticationRequestedEventHandler, ICoreWebView2*,
             ICoreWebView2BasicAuthenticationRequestedEventArgs*>;
using ProcessFailed =
    Callback<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
             ICoreWebView2ProcessFailedEventArgs*>;
using PermissionRequested =
    Callback<ICoreWebView2PermissionRequestedEventHandler, IID_ICoreWebView2PermissionRequestedEventHandler,
             ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs*>;
using ExternalScheme =
    Callback<ICoreWebView2LaunchingExternalUriSchemeEventHandler,
             IID_ICoreWebView2LaunchingExternalUriSchemeEventHandler, ICoreWebView2*,
             ICoreWebView2LaunchingExternalUriSchemeEventArgs*>;

using AcceleratorKey =
    Callback<ICoreWebView2AcceleratorKeyPressedEventHandler, IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
             ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs*>;
using ZoomChanged = Callback<ICoreWebView2ZoomFactorChangedEventHandler, IID_ICoreWebView2ZoomFactorChangedEventHandler,
                             ICoreWebView2Controller*, IUnknown*>;
using ContextMenu =
    Callback<ICoreWebView2ContextMenuRequestedEventHandler, IID_ICoreWebView2ContextMenuRequestedEventHandler,
             ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs*>;

/// `from`'s interface `iid` (mingw has no __uuidof for the SDK's interfaces, which ComPtr::As needs).
template <class To, class From>
HRESULT query(const ComPtr<From>& from, const IID& iid, ComPtr<To>& to) {
    if (!from) return E_POINTER;
    return from->QueryInterface(iid, reinterpret_cast<void**>(to.ReleaseAndGetAddressOf()));
}

/// A string the runtime allocated, freed with CoTaskMemFree.
class TaskString {
public:
    TaskString() = default;
    TaskString(const TaskString&) = delete;
    TaskString& operator=(const TaskString&) = delete;
    ~TaskString() { CoTaskMemFree(m_text); }
    LPWSTR* out() { return &m_text; }
    std::string utf8() const { return m_text ? to_utf8(m_text) : std::string(); }

private:
    LPWSTR m_text = nullptr;
};

LPWSTR task_copy(std::wstring_view text) {
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (!copy) return nullptr;
    text.copy(copy, text.size());
    copy[text.size()] = L'\0';
    return copy;
}

std::string hresult_text(HRESULT result) {
    return fmt::format("0x{:08X} {}", static_cast<std::uint32_t>(result),
                       system_message(static_cast<DWORD>(result)));
}

/// The registration of the local scheme: secure, with an authority ("orlune-app://localhost"),
/// reachable only from its own origin.
class LocalSchemeRegistration final : public ICoreWebView2CustomSchemeRegistration {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2CustomSchemeRegistration)) {
            *out = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
        *name = task_copy(to_wide(config::kLocalScheme));
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) override {
        *secure = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
        *count = 0;
        *origins = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR)));
        if (!*origins) return E_OUTOFMEMORY;
        (*origins)[0] = task_copy(to_wide(config::kLocalOrigin));
        if (!(*origins)[0]) {
            CoTaskMemFree(*origins);
            *origins = nullptr;
            return E_OUTOFMEMORY;
        }
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* authority) override {
        *authority = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return S_OK; }

private:
    std::atomic<ULONG> m_references{1};
};

/// The environment's options: the engine's defaults, plus the local scheme.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions4 {
public:
    EnvironmentOptions() { m_scheme.Attach(new LocalSchemeRegistration()); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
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

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return empty(value); }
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
    std::fflush(stdout);
    MessageBoxW(nullptr, to_wide(text).c_str(), L"orlune", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    std::fflush(stdout);
    std::fflush(stderr);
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
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

class Environment {
public:
    using Waiter = std::function<void(ICoreWebView2Environment*)>;

    /// Calls `waiter` with the environment once it exists (at once when it does). A missing
    /// loader or runtime ends the program.
    void when_ready(const WebViewSettings& settings, Waiter waiter) {
        if (m_environment) {
            waiter(m_environment.Get());
            return;
        }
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

std::size_t g_views = 0;

/// The pages' background on the windows themselves too, so nothing white shows before the view.
void paint_window_background(HWND parent, std::optional<Rgb> colour) {
    if (!colour) return;
    static HBRUSH brush = CreateSolidBrush(RGB(colour->red, colour->green, colour->blue));
    if (brush) SetClassLongPtrW(parent, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(brush));
}

// ---- One view ---------------------------------------------------------------------------------

struct DownloadJob;

/// The state callbacks reach; they hold it weakly, so a callback that comes after the window is
/// gone finds nothing.
struct ViewState {
    HWND parent = nullptr;
    std::string label;
    WebViewSettings settings;
    WebViewEvents events;
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> view;
    std::vector<std::function<void()>> removers; ///< take every handler off again
    std::vector<std::function<void()>> pending; ///< applied in order once the view exists
    RECT bounds{};
    std::set<UINT64> cancelled;  ///< navigations stopped here: no Finished for them
    std::set<std::shared_ptr<DownloadJob>> downloads; ///< accepted and not over yet
    bool document_served = false;
    double zoom = kDefaultZoom;       ///< the browsing keys' zoom (pages where it applies)
    double shown_zoom = kDefaultZoom; ///< the factor last given to the controller
    std::optional<RuntimeCanvas> canvas; ///< the DefaultBackgroundColor last given

    void apply_or_queue(std::function<void()> step) {
        if (view) step();
        else pending.push_back(std::move(step));
    }
};

// ---- browsing keys (webview2_browsing.h) ----------------------------------------------------

std::string view_address(const ViewState& state) {
    TaskString source;
    if (state.view) state.view->get_Source(source.out());
    return source.utf8();
}

bool browsing_allowed(const ViewState& state, BrowsingAction action, std::string_view address) {
    if (!state.events.browsing) return false;
    try {
        return state.events.browsing(action, address);
    } catch (...) {
        ORLUNE_LOG(Error, kTarget, "window {}: the browsing handler threw; {} not done", state.label,
                   action_name(action));
        return false;
    }
}

void show_zoom(ViewState& state, double zoom) {
    state.shown_zoom = zoom;
    if (state.controller) state.controller->put_ZoomFactor(zoom);
}

/// The page at `address` shows at the window's zoom where zooming applies, else at 100 %. The
/// factor the shell sets is the runtime's zoom for every later page, so it is set for each.
void apply_zoom(ViewState& state, std::string_view address) {
    if (!state.settings.browsing_keys) return;
    const double zoom = browsing_allowed(state, BrowsingAction::ZoomIn, address) ? state.zoom : kDefaultZoom;
    if (std::abs(state.shown_zoom - zoom) > 1e-6) show_zoom(state, zoom);
}

void change_zoom(ViewState& state, double zoom) {
    show_zoom(state, zoom);
    if (std::abs(state.zoom - zoom) < 1e-6) return;
    state.zoom = zoom;
    ORLUNE_LOG(Debug, kTarget, "window {}: zoom {}%", state.label, zoom_percent(zoom));
    if (state.events.zoom_changed) state.events.zoom_changed(zoom);
}

void perform(ViewState& state, BrowsingAction action) {
    switch (action) {
    case BrowsingAction::ZoomIn: return change_zoom(state, zoom_in(state.zoom));
    case BrowsingAction::ZoomOut: return change_zoom(state, zoom_out(state.zoom));
    case BrowsingAction::ZoomReset: return change_zoom(state, kDefaultZoom);
    case BrowsingAction::Print: {
        ORLUNE_LOG(Debug, kTarget, "window {}: print dialog", state.label);
        ComPtr<ICoreWebView2_16> printing;
        if (SUCCEEDED(query(state.view, IID_ICoreWebView2_16, printing)))
            printing->ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND_SYSTEM);
        else
            state.view->ExecuteScript(L"window.print()", nullptr); // older runtimes: their own dialog
        return;
    }
    default: return; // the runtime's
    }
}

HRESULT on_accelerator_key(ViewState& state, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
    COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
    args->get_KeyEventKind(&kind);
    if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN)
        return S_OK;
    UINT key = 0;
    args->get_VirtualKey(&key);
    const KeyModifiers modifiers{(GetKeyState(VK_CONTROL) & 0x8000) != 0, (GetKeyState(VK_SHIFT) & 0x8000) != 0,
                                 (GetKeyState(VK_MENU) & 0x8000) != 0};
    const std::string address = view_address(state);
    const KeyDecision decision =
        decide_key(key, modifiers, state.settings.developer_tools,
                   [&state, &address](BrowsingAction action) { return browsing_allowed(state, action, address); });
    switch (decision.outcome) {
    case KeyOutcome::Runtime: break;
    case KeyOutcome::PageOnly: {
        ComPtr<ICoreWebView2AcceleratorKeyPressedEventArgs2> per_key;
        if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2AcceleratorKeyPressedEventArgs2,
                                           reinterpret_cast<void**>(per_key.GetAddressOf()))) && per_key)
            per_key->put_IsBrowserAcceleratorKeyEnabled(FALSE);
        break;
    }
    case KeyOutcome::Swallowed:
        args->put_Handled(TRUE);
        ORLUNE_LOG(Debug, kTarget, "window {}: {} not for this page", state.label, action_name(*decision.action));
        break;
    case KeyOutcome::Shell:
        args->put_Handled(TRUE);
        perform(state, *decision.action);
        break;
    }
    return S_OK;
}

/// Ctrl+wheel is the runtime's: its new factor becomes the window's zoom where zooming applies,
/// and is put back elsewhere.
HRESULT on_zoom_changed(ViewState& state) {
    double factor = state.shown_zoom;
    if (!state.controller || FAILED(state.controller->get_ZoomFactor(&factor))) return S_OK;
    if (std::abs(factor - state.shown_zoom) < 1e-6) return S_OK; // the shell's own
    if (browsing_allowed(state, BrowsingAction::ZoomIn, view_address(state)) && is_valid_zoom(factor))
        change_zoom(state, factor);
    else
        show_zoom(state, state.shown_zoom);
    return S_OK;
}

/// The runtime's context menu without the entries that make no sense here
/// (keep_context_menu_item), and without separators left at an end or side by side.
HRESULT on_context_menu(const ViewState& state, ICoreWebView2ContextMenuRequestedEventArgs* args) {
    ComPtr<ICoreWebView2ContextMenuItemCollection> items;
    if (FAILED(args->get_MenuItems(&items)) || !items) return S_OK;
    UINT32 count = 0;
    items->get_Count(&count);
    for (UINT32 i = count; i-- > 0;) {
        ComPtr<ICoreWebView2ContextMenuItem> item;
        if (FAILED(items->GetValueAtIndex(i, &item)) || !item) continue;
        TaskString name;
        item->get_Name(name.out());
        if (!keep_context_menu_item(name.utf8(), state.settings.developer_tools)) items->RemoveValueAtIndex(i);
    }
    items->get_Count(&count);
    std::vector<bool> separators(count, false);
    for (UINT32 i = 0; i < count; ++i) {
        ComPtr<ICoreWebView2ContextMenuItem> item;
        COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
        if (SUCCEEDED(items->GetValueAtIndex(i, &item)) && item) item->get_Kind(&kind);
        separators[i] = kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR;
    }
    const std::vector<std::size_t> extra = separators_to_remove(separators);
    for (auto it = extra.rbegin(); it != extra.rend(); ++it) items->RemoveValueAtIndex(static_cast<UINT32>(*it));
    return S_OK;
}

/// The controller's background behind the top-level document at `url` (runtime_canvas). Given
/// when its navigation starts (redirects included), so that the runtime resolves the document's
/// canvas with it, and again when its content starts loading (the runtime's own error pages,
/// pages back from the history cache).
void apply_canvas(ViewState& state, std::string_view url) {
    const RuntimeCanvas canvas = runtime_canvas(url, state.settings.page_background);
    if (state.canvas == canvas || !state.controller) return;
    ComPtr<ICoreWebView2Controller2> controller;
    if (FAILED(query(state.controller, IID_ICoreWebView2Controller2, controller))) return;
    controller->put_DefaultBackgroundColor(
        COREWEBVIEW2_COLOR{255, canvas.colour.red, canvas.colour.green, canvas.colour.blue});
    state.canvas = canvas;
    ORLUNE_LOG(Debug, kTarget, "window {}: page canvas {} for {}", state.label, describe(canvas),
               page_address(url));
}

HRESULT on_navigation_starting(ViewState& state, ICoreWebView2NavigationStartingEventArgs* args) {
    TaskString uri;
    BOOL user = FALSE, redirected = FALSE;
    UINT64 id = 0;
    args->get_Uri(uri.out());
    args->get_IsUserInitiated(&user);
    args->get_IsRedirected(&redirected);
    args->get_NavigationId(&id);
    NavigationStart start{uri.utf8(), user != FALSE, redirected != FALSE};
    // Back and forward (keys, the mouse's side buttons, the page's history) stay where the
    // browsing keys apply.
    ComPtr<ICoreWebView2NavigationStartingEventArgs3> kind_args;
    COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
    if (state.settings.browsing_keys &&
        SUCCEEDED(args->QueryInterface(IID_ICoreWebView2NavigationStartingEventArgs3,
                                       reinterpret_cast<void**>(kind_args.GetAddressOf()))) && kind_args)
        kind_args->get_NavigationKind(&kind);
    if (kind == COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD && !browsing_allowed(state, BrowsingAction::Back, start.url)) {
        ORLUNE_LOG(Debug, kTarget, "window {}: back or forward not to that page", state.label);
        args->put_Cancel(TRUE);
        state.cancelled.insert(id);
        return S_OK;
    }
    const bool allowed = !state.events.navigation_starting || state.events.navigation_starting(start.url);
    const NavigationVerdict verdict = decide_navigation(start, allowed);
    if (verdict.outcome != NavigationOutcome::Proceed) {
        args->put_Cancel(TRUE);
        state.cancelled.insert(id);
        if (verdict.outcome == NavigationOutcome::OpenExternal) {
            if (auto opened = open_with_default_handler(start.url); !opened)
                ORLUNE_LOG(Warn, kTarget, "Failed to open external URL {}: {}", start.url, opened.error().message);
        } else if (allowed) {
            ORLUNE_LOG(Info, kTarget, "window {}: an address of another program's scheme was not opened "
                       "(no user gesture led there)", state.label);
        }
        return S_OK;
    }
    apply_zoom(state, start.url);
    apply_canvas(state, start.url);
    if (verdict.report_started) {
        state.document_served = false;
        if (state.events.page_load) state.events.page_load(PageLoadEvent::Started, start.url);
    }
    return S_OK;
}

HRESULT on_navigation_completed(ViewState& state, ICoreWebView2* view,
                                ICoreWebView2NavigationCompletedEventArgs* args) {
    UINT64 id = 0;
    args->get_NavigationId(&id);
    if (state.cancelled.erase(id)) return S_OK;
    BOOL success = FALSE;
    args->get_IsSuccess(&success);
    int status = 0;
    ComPtr<ICoreWebView2NavigationCompletedEventArgs2> detailed;
    if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2NavigationCompletedEventArgs2,
                                       reinterpret_cast<void**>(detailed.GetAddressOf()))) && detailed)
        detailed->get_HttpStatusCode(&status);
    TaskString source;
    view->get_Source(source.out());
    const std::string url = source.utf8();
    state.document_served = success && status == 200 && classify_origin(url) == OriginClass::Local;
    if (!success) {
        COREWEBVIEW2_WEB_ERROR_STATUS error = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        args->get_WebErrorStatus(&error);
        if (error != COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) {
            ORLUNE_LOG(Warn, kTarget, "window {}: loading {} failed: web error {}", state.label, url,
                       static_cast<int>(error));
            if (state.events.load_failed)
                (void)state.events.load_failed(url, load_failure_of_web_error(static_cast<int>(error)));
        }
    }
    apply_zoom(state, url);
    if (state.events.page_load) state.events.page_load(PageLoadEvent::Finished, url);
    return S_OK;
}

HRESULT on_web_message(ViewState& state, ICoreWebView2* view, ICoreWebView2WebMessageReceivedEventArgs* args) {
    TaskString source, json, view_source;
    args->get_Source(source.out());
    args->get_WebMessageAsJson(json.out());
    view->get_Source(view_source.out());
    // This event carries the top document's messages only; frames have events of their own,
    // which nothing here listens to.
    const MessageSender sender{true, source.utf8(), view_source.utf8(), state.document_served};
    const auto origin = classify_sender(sender);
    if (!origin) return S_OK;
    auto message = decode_web_message(json.utf8());
    if (!message) {
        ORLUNE_LOG(Debug, kTarget, "window {}: web message dropped: {}", state.label, message.error().message);
        return S_OK;
    }
    if (message->kind != "invoke") return S_OK;
    if (state.events.bridge_message) state.events.bridge_message(message->body, sender.source, *origin);
    return S_OK;
}

HRESULT on_resource_requested(ViewState& state, ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(&request)) || !request) return S_OK;
    TaskString uri;
    request->get_Uri(uri.out());
    const std::string url = uri.utf8();
    if (classify_origin(url) != OriginClass::Local && url.rfind(std::string(config::kLocalScheme) + ":", 0) != 0)
        return S_OK; // not ours: the engine loads it
    LocalResponse response = state.events.local_request ? state.events.local_request(url) : LocalResponse{};
    ComPtr<IStream> body;
    body.Attach(SHCreateMemStream(response.body.data(), static_cast<UINT>(response.body.size())));
    ComPtr<ICoreWebView2WebResourceResponse> answer;
    const HRESULT made = state.environment->CreateWebResourceResponse(
        body.Get(), response.status, to_wide(response.reason).c_str(), to_wide(header_block(response)).c_str(),
        &answer);
    if (SUCCEEDED(made)) args->put_Response(answer.Get());
    else ORLUNE_LOG(Error, kTarget, "serving {} failed: {}", url, hresult_text(made));
    return S_OK;
}

HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    TaskString uri;
    args->get_Uri(uri.out());
    args->put_Handled(TRUE); // no new view: window.open() returns null in the page
    const std::string url = uri.utf8();
    if (!new_window_opens_externally(url)) {
        ORLUNE_LOG(Debug, kTarget, "new-window request for {} dropped", url);
        return S_OK;
    }
    if (auto opened = open_with_default_handler(url); !opened)
        ORLUNE_LOG(Warn, kTarget, "Failed to open external URL {}: {}", url, opened.error().message);
    return S_OK;
}

// ---- Downloads --------------------------------------------------------------------------------
//
// The window's handler decides, before anything is written, whether and into which folder. The
// engine then writes under a temporary name of ours in that folder; once complete (and as long as
// announced), the file is moved to the first free name, never over an existing file. A failed,
// cancelled or unfinished download (also one still running when its window closes) leaves nothing.

struct DownloadJob {
    std::function<void(const DownloadEvent&)> on_event;
    std::string url;
    std::filesystem::path folder;
    std::string name;
    ComPtr<ICoreWebView2DownloadOperation> operation;
    EventRegistrationToken token{};
};

/// Where a download is meant to land, before a free name is chosen.
std::filesystem::path meant_path(const DownloadJob& job) {
    return job.folder / std::filesystem::path(to_wide(job.name));
}

void report(const DownloadJob& job, DownloadStage stage, std::filesystem::path path, std::string error = {}) {
    if (!job.on_event) return;
    try {
        job.on_event(DownloadEvent{stage, job.url, std::move(path), std::move(error)});
    } catch (...) {
        ORLUNE_LOG(Error, kTarget, "a download handler threw; ignored");
    }
}

/// A name in `folder` that nothing has yet, for the engine to write into.
std::filesystem::path temporary_name(const std::filesystem::path& folder) {
    static std::mt19937_64 random{std::random_device{}()};
    for (;;) {
        const std::filesystem::path candidate = folder / fmt::format(".orlune-{:016x}.part", random());
        if (GetFileAttributesW(candidate.c_str()) == INVALID_FILE_ATTRIBUTES &&
            GetLastError() == ERROR_FILE_NOT_FOUND)
            return candidate;
    }
}

std::filesystem::path written_file(const DownloadJob& job) {
    TaskString path;
    job.operation->get_ResultFilePath(path.out());
    return std::filesystem::path(to_wide(path.utf8()));
}

void discard(const DownloadJob& job) {
    const std::filesystem::path file = written_file(job);
    if (!file.empty() && !DeleteFileW(file.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        ORLUNE_LOG(Warn, kTarget, "could not remove {}: {}", file.string(), system_message(GetLastError()));
}

/// Moves the complete file to the first free name in the folder; never replaces a file.
Result<std::filesystem::path> move_into_place(const DownloadJob& job) {
    const std::filesystem::path from = written_file(job);
    for (int attempt = 0; attempt < 20; ++attempt) {
        const auto taken = [&](std::string_view candidate) {
            const std::filesystem::path path = job.folder / std::filesystem::path(to_wide(candidate));
            return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES ||
                   GetLastError() != ERROR_FILE_NOT_FOUND; // unsure counts as taken
        };
        auto name = unique_download_name(job.name, taken);
        if (!name) return Unexpected{std::move(name).error()};
        const std::filesystem::path to = job.folder / std::filesystem::path(to_wide(*name));
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return to;
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
            return fail("cannot move it into place: {}", system_message(error)); // someone took the name: again
    }
    return fail("no free name for {}", job.name);
}

void download_changed(ViewState& state, const std::shared_ptr<DownloadJob>& job) {
    COREWEBVIEW2_DOWNLOAD_STATE stage = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    job->operation->get_State(&stage);
    if (stage == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return;
    job->operation->remove_StateChanged(job->token);
    state.downloads.erase(job);
    if (stage == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) {
        COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
        job->operation->get_InterruptReason(&reason);
        job->operation->Cancel(); // the engine keeps nothing for a resume
        discard(*job);
        report(*job, DownloadStage::Failed, meant_path(*job),
               fmt::format("interrupted (reason {})", static_cast<int>(reason)));
        return;
    }
    INT64 announced = 0, received = 0;
    job->operation->get_TotalBytesToReceive(&announced);
    job->operation->get_BytesReceived(&received);
    if (announced > 0 && received != announced) {
        discard(*job);
        report(*job, DownloadStage::Failed, meant_path(*job),
               fmt::format("{} of {} bytes received", received, announced));
        return;
    }
    auto placed = move_into_place(*job);
    if (!placed) {
        discard(*job);
        report(*job, DownloadStage::Failed, meant_path(*job), placed.error().message);
        return;
    }
    report(*job, DownloadStage::Finished, *placed);
}

HRESULT on_download_starting(const std::shared_ptr<ViewState>& shared, ICoreWebView2* view,
                             ICoreWebView2DownloadStartingEventArgs* args) {
    ViewState& state = *shared;
    args->put_Handled(TRUE); // the engine shows nothing of its own
    ComPtr<ICoreWebView2DownloadOperation> operation;
    if (FAILED(args->get_DownloadOperation(&operation)) || !operation) {
        args->put_Cancel(TRUE);
        return S_OK;
    }
    TaskString uri, suggested, page;
    operation->get_Uri(uri.out());
    args->get_ResultFilePath(suggested.out());
    view->get_Source(page.out());
    // The engine does not say which frame started a download, nor its referrer.
    const DownloadRequest request{uri.utf8(), std::string(), page.utf8()};
    std::optional<std::filesystem::path> folder;
    if (state.events.download.decide) {
        try {
            folder = state.events.download.decide(request);
        } catch (...) {
            ORLUNE_LOG(Error, kTarget, "a download handler threw; the download is cancelled");
        }
    }
    if (!folder) {
        args->put_Cancel(TRUE);
        return S_OK;
    }
    auto job = std::make_shared<DownloadJob>();
    job->on_event = state.events.download.on_event;
    job->url = request.url;
    job->folder = *folder;
    const std::string engine_path = suggested.utf8();
    const std::size_t slash = engine_path.find_last_of("\\/");
    job->name = safe_download_name(slash == std::string::npos ? engine_path : engine_path.substr(slash + 1));
    job->operation = operation;
    args->put_ResultFilePath(temporary_name(job->folder).c_str());

    std::weak_ptr<ViewState> weak = shared;
    std::weak_ptr<DownloadJob> weak_job = job;
    auto changed = make_callback<DownloadStateChanged>(
        [weak, weak_job](ICoreWebView2DownloadOperation*, IUnknown*) -> HRESULT {
            auto state = weak.lock();
            auto job = weak_job.lock();
            if (state && job) download_changed(*state, job);
            return S_OK;
        });
    if (FAILED(operation->add_StateChanged(changed.Get(), &job->token))) {
        args->put_Cancel(TRUE);
        return S_OK;
    }
    state.downloads.insert(job);
    report(*job, DownloadStage::Started, meant_path(*job));
    return S_OK;
}

/// Downloads still running when the window closes are cancelled and leave nothing.
void cancel_downloads(ViewState& state) {
    auto jobs = std::move(state.downloads);
    state.downloads.clear();
    for (const auto& job : jobs) {
        job->operation->remove_StateChanged(job->token);
        job->operation->Cancel();
        discard(*job);
        report(*job, DownloadStage::Failed, meant_path(*job), "the window closed");
    }
}

// permission_kind and permission_state (webview2_rules.cpp) work with the SDK's numbers.
static_assert(COREWEBVIEW2_PERMISSION_KIND_MICROPHONE == 1 && COREWEBVIEW2_PERMISSION_KIND_CAMERA == 2 &&
              COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION == 3 && COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS == 4 &&
              COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ == 6 &&
              COREWEBVIEW2_PERMISSION_KIND_PERSISTENT_STORAGE == 13);
static_assert(COREWEBVIEW2_PERMISSION_STATE_DEFAULT == 0 && COREWEBVIEW2_PERMISSION_STATE_ALLOW == 1 &&
              COREWEBVIEW2_PERMISSION_STATE_DENY == 2);

/// Every permission request (the top document's and its frames', each with its own origin) goes
/// to the window's handler. Without a handler the runtime would ask the user for every origin, and
/// keep the answer in the profile; an answer of ours holds for this run only.
HRESULT on_permission_requested(ViewState& state, ICoreWebView2PermissionRequestedEventArgs* args) {
    TaskString uri;
    args->get_Uri(uri.out());
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    args->get_PermissionKind(&kind);
    const PermissionRequest request{permission_kind(static_cast<int>(kind)), permission_origin(uri.utf8())};
    PermissionAnswer answer = PermissionAnswer::Deny;
    if (state.events.permission) {
        try {
            answer = state.events.permission(request);
        } catch (...) {
            ORLUNE_LOG(Error, kTarget, "a permission handler threw; the request is denied");
        }
    }
    args->put_State(static_cast<COREWEBVIEW2_PERMISSION_STATE>(permission_state(answer)));
    ComPtr<ICoreWebView2PermissionRequestedEventArgs3> this_run;
    if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2PermissionRequestedEventArgs3,
                                       reinterpret_cast<void**>(this_run.GetAddressOf()))) && this_run &&
        answer != PermissionAnswer::SystemQuestion)
        this_run->put_SavesInProfile(FALSE);
    return S_OK;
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

void connect(const std::shared_ptr<ViewState>& shared) {
    ViewState& state = *shared;
    std::weak_ptr<ViewState> weak = shared;
    ICoreWebView2* view = state.view.Get();
    EventRegistrationToken token{};

    auto starting = make_callback<NavigationStarting>(
        [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            auto state = weak.lock();
            return state ? on_navigation_starting(*state, args) : S_OK;
        });
    if (SUCCEEDED(view->add_NavigationStarting(starting.Get(), &token)))
        state.removers.push_back([view = state.view, token] { view->remove_NavigationStarting(token); });

    auto completed = make_callback<NavigationCompleted>(
        [weak](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
            auto state = weak.lock();
            return state ? on_navigation_completed(*state, sender, args) : S_OK;
        });
    if (SUCCEEDED(view->add_NavigationCompleted(completed.Get(), &token)))
        state.removers.push_back([view = state.view, token] { view->remove_NavigationCompleted(token); });

    auto loading = make_callback<ContentLoading>(
        [weak](ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
            auto state = weak.lock();
            if (!state) return S_OK;
            TaskString source;
            sender->get_Source(source.out());
            apply_canvas(*state, source.utf8());
            return S_OK;
        });
    if (SUCCEEDED(view->add_ContentLoading(loading.Get(), &token)))
        state.removers.push_back([view = state.view, token] { view->remove_ContentLoading(token); });

    auto message = make_callback<MessageReceived>(
        [weak](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            auto state = weak.lock();
            return state ? on_web_message(*state, sender, args) : S_OK;
        });
    if (SUCCEEDED(view->add_WebMessageReceived(message.Get(), &token)))
        state.removers.push_back([view = state.view, token] { view->remove_WebMessageReceived(token); });

    const std::wstring filter = to_wide(config::kLocalScheme) + L"://*";
    view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    auto requested = make_callback<ResourceRequested>(
        [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
            auto state = weak.lock();
            return state ? on_resource_requested(*state, args) : S_OK;
        });
    if (SUCCEEDED(view->add_WebResourceRequested(requested.Get(), &token)))
        state.removers.push_back([view = state.view, token] { view->remove_WebResourceRequested(token); });

    auto new_window = make_callback<NewWindowRequested>(
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT { return on_new_window(args); });
    if (SUCCEEDED(view->add_NewWindowRequested(new_window.Get(), &token)))
        state.removers.push_back([view = state.view, token] { view->remove_NewWindowRequested(token); });

    ComPtr<ICoreWebView2_11> view11;
    if (SUCCEEDED(query(state.view, IID_ICoreWebView2_11, view11))) {
        auto menu = make_callback<ContextMenu>(
            [weak](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) -> HRESULT {
                auto state = weak.lock();
                return state ? on_context_menu(*state, args) : S_OK;
            });
        if (SUCCEEDED(view11->add_ContextMenuRequested(menu.Get(), &token)))
            state.removers.push_back([view11, token] { view11->remove_ContextMenuRequested(token); });
    }
    if (state.settings.browsing_keys) {
        ComPtr<ICoreWebView2Controller> controller = state.controller;
        auto key = make_callback<AcceleratorKey>(
            [weak](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) -> HRESULT {
                auto state = weak.lock();
                return state ? on_accelerator_key(*state, args) : S_OK;
            });
        if (SUCCEEDED(controller->add_AcceleratorKeyPressed(key.Get(), &token)))
            state.removers.push_back([controller, token] { controller->remove_AcceleratorKeyPressed(token); });
        auto zoom = make_callback<ZoomChanged>([weak](ICoreWebView2Controller*, IUnknown*) -> HRESULT {
            auto state = weak.lock();
            return state ? on_zoom_changed(*state) : S_OK;
        });
        if (SUCCEEDED(controller->add_ZoomFactorChanged(zoom.Get(), &token)))
            state.removers.push_back([controller, token] { controller->remove_ZoomFactorChanged(token); });
    }

    ComPtr<ICoreWebView2_4> view4;
    if (SUCCEEDED(query(state.view, IID_ICoreWebView2_4, view4))) {
        auto downloads = make_callback<DownloadStarting>(
            [weak](ICoreWebView2* sender, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
                auto state = weak.lock();
                if (!state) {
                    args->put_Cancel(TRUE);
                    return S_OK;
                }
                return on_download_starting(state, sender, args);
            });
        if (SUCCEEDED(view4->add_DownloadStarting(downloads.Get(), &token)))
            state.removers.push_back([view4, token] { view4->remove_DownloadStarting(token); });
    }

    // Credentials: the window decides by the server's origin; a refusal cancels the request.
    ComPtr<ICoreWebView2_10> view10;
    if (SUCCEEDED(query(state.view, IID_ICoreWebView2_10, view10))) {
        auto authentication = make_callback<Authentication>(
            [weak](ICoreWebView2*, ICoreWebView2BasicAuthenticationRequestedEventArgs* args) -> HRESULT {
                auto state = weak.lock();
                if (!state || !state->events.authentication) return S_OK;
                TaskString uri;
                args->get_Uri(uri.out());
                const std::string origin = authentication_origin(uri.utf8());
                bool allowed = false;
                try {
                    allowed = !origin.empty() && state->events.authentication(origin);
                } catch (...) {
                    allowed = false;
                }
                if (allowed) return S_OK; // the engine's own dialog
                ORLUNE_LOG(Info, kTarget, "window {}: credentials asked for by {} refused", state->label,
                           origin.empty() ? "an unknown server" : origin);
                args->put_Cancel(TRUE);
                return S_OK;
            });
        if (SUCCEEDED(view10->add_BasicAuthenticationRequested(authentication.Get(), &token)))
            state.removers.push_back([view10, token] { view10->remove_BasicAuthenticationRequested(token); });
    }

    auto permission = make_callback<PermissionRequested>(
        [weak](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
            auto state = weak.lock();
            if (!state) {
                args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
                return S_OK;
            }
            return on_permission_requested(*state, args);
        });
    if (SUCCEEDED(view->add_PermissionRequested(permission.Get(), &token)))
        state.removers.push_back([view = state.view, token] { view->remove_PermissionRequested(token); });

    auto failed = make_callback<ProcessFailed>(
        [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
            args->get_ProcessFailedKind(&kind);
            int reason = -1;
            ComPtr<ICoreWebView2ProcessFailedEventArgs2> detailed;
            if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2ProcessFailedEventArgs2,
                                               reinterpret_cast<void**>(detailed.GetAddressOf())))) {
                COREWEBVIEW2_PROCESS_FAILED_REASON given = COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED;
                if (SUCCEEDED(detailed->get_Reason(&given))) reason = static_cast<int>(given);
            }
            const auto failure = process_failure_of(static_cast<int>(kind), reason);
            if (failure == WebProcessFailure::EngineGone) environment().forget();
            auto state = weak.lock();
            if (!state) return S_OK;
            if (!failure) {
                ORLUNE_LOG(Warn, kTarget, "window {}: a helper process of the runtime ended (kind {}, reason {})",
                           state->label, static_cast<int>(kind), reason);
                return S_OK;
            }
            if (state->events.process_failed) state->events.process_failed(*failure);
            return S_OK;
        });
    // Other programs' schemes reach the system only through the navigation hook's decision
    // (top level) and never from a frame: the engine's own prompt for them is refused.
    ComPtr<ICoreWebView2_18> view18;
    if (SUCCEEDED(query(state.view, IID_ICoreWebView2_18, view18))) {
        auto external = make_callback<ExternalScheme>(
            [](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) -> HRESULT {
                args->put_Cancel(TRUE);
                return S_OK;
            });
        if (SUCCEEDED(view18->add_LaunchingExternalUriScheme(external.Get(), &token)))
            state.removers.push_back([view18, token] { view18->remove_LaunchingExternalUriScheme(token); });
    }
}

/// Takes every handler off, on the main thread.
void disconnect(ViewState& state) {
    for (auto& remove : state.removers) remove();
    state.removers.clear();
}

class WebView2View final : public WebView {
public:
    explicit WebView2View(std::shared_ptr<ViewState> state) : m_state(std::move(state)) { ++g_views; }

    ~WebView2View() override {
        ViewState& state = *m_state;
        disconnect(state);
        cancel_downloads(state);
        if (state.controller) state.controller->Close();
        state.view.Reset();
        state.controller.Reset();
        state.environment.Reset();
        state.pending.clear();
        m_state.reset(); // a controller still being created finds nothing and closes itself
        environment().release_if_unused(--g_views);
    }

    Result<void> navigate(std::string_view url) override {
        std::weak_ptr<ViewState> weak = m_state;
        m_state->apply_or_queue([weak, url = std::string(url)] {
            auto state = weak.lock();
            if (!state) return;
            // The hook is asked by NavigationStarting, like every other top-level navigation.
            const HRESULT result = state->view->Navigate(to_wide(url).c_str());
            if (FAILED(result))
                ORLUNE_LOG(Warn, kTarget, "window {}: cannot navigate to {}: {}", state->label, url,
                           hresult_text(result));
        });
        return {};
    }

    void add_init_script(std::string source, bool local_pages_only) override {
        std::weak_ptr<ViewState> weak = m_state;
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
    if (FAILED(controller->get_CoreWebView2(&state->view)) || !state->view) {
        ORLUNE_LOG(Error, kTarget, "window {}: the web view did not come with its controller", state->label);
        return;
    }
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
    auto pending = std::move(state->pending);
    state->pending.clear();
    for (auto& step : pending) step();
}

} // namespace

Result<std::unique_ptr<WebView>> make_web_view(HWND parent, std::string_view label,
                                               const WebViewSettings& settings, WebViewEvents events) {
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
