// SPDX-License-Identifier: MIT
// What the pieces of the WebView2 view share (private to webview2*.cpp): the COM plumbing, the
// state every handler reaches, and each piece's entry points. webview2.cpp makes the
// environment and the views; each other piece connects its own handlers:
//   webview2_navigation.cpp  navigation, page load, canvas, new windows, credentials, process failure
//   webview2_permissions.cpp permission requests
//   webview2_bridge.cpp      the bridge's web messages
//   webview2_scheme.cpp      the local origin (its registration, WebResourceRequested)
//   webview2_download.cpp    downloads
//   webview2_keys.cpp        browsing keys, zoom and the context menu
// Everything runs on the main thread (the runtime calls back there).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>
#include <objbase.h>
#include <wrl/client.h>

#include "WebView2.h"

#include "base/log.h"
#include "shell/browsing.h"
#include "shell/win32/text.h"
#include "shell/win32/webview.h"

namespace orlune::shell::win32::webview2 {

using Microsoft::WRL::ComPtr;

inline constexpr std::string_view kTarget = "orlune_shell::webview";

// ---- COM plumbing --------------------------------------------------------------------------

/// A COM object of the program's own implementing `Interface` (and IUnknown): its reference count
/// and QueryInterface. `Interface` is the one interface it answers, `kIid` its id.
template <class Interface, const IID& kIid>
class ComObject : public Interface {
public:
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

protected:
    virtual ~ComObject() = default;

private:
    std::atomic<ULONG> m_references{1};
};

/// A completion or event handler around a function; reference-counted like any COM object.
template <class Interface, const IID& kIid, class... Args>
class Callback final : public ComObject<Interface, kIid> {
public:
    using Function = std::function<HRESULT(Args...)>;
    explicit Callback(Function function) : m_function(std::move(function)) {}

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
};

template <class C>
ComPtr<C> make_callback(typename C::Function function) {
    ComPtr<C> callback;
    callback.Attach(new C(std::move(function)));
    return callback;
}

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

/// A copy of `text` the runtime frees (CoTaskMemAlloc); null when out of memory.
LPWSTR task_copy(std::wstring_view text);

/// "0x80070002 The system cannot find the file specified."
std::string hresult_text(HRESULT result);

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
    std::uint64_t document = 0; ///< WebView::document: counted by ContentLoading
    /// Addresses given to Navigate by the shell whose NavigationStarting has not come yet: they
    /// alone reach the local origin from a remote page (may_reach_address).
    std::vector<std::string> shell_navigations;
    double zoom = kDefaultZoom;       ///< the browsing keys' zoom (pages where it applies)
    double shown_zoom = kDefaultZoom; ///< the factor last given to the controller
    std::optional<RuntimeCanvas> canvas; ///< the DefaultBackgroundColor last given

    void apply_or_queue(std::function<void()> step) {
        if (view) step();
        else pending.push_back(std::move(step));
    }
};

/// The view's current address (its Source); empty before the view exists.
std::string view_address(const ViewState& state);

// ---- Each piece's entry points ------------------------------------------------------------------

/// The browser process went: views made from now on get a new environment (webview2.cpp).
void forget_environment();

/// Navigation, page load, the canvas, new windows, credentials, process failures and the
/// engine's own prompt for other programs' schemes (webview2_navigation.cpp).
void connect_navigation(const std::shared_ptr<ViewState>& state);

/// Permission requests, answered by the window's handler (webview2_permissions.cpp).
void connect_permissions(const std::shared_ptr<ViewState>& state);

/// The top document's web messages to the bridge (webview2_bridge.cpp).
void connect_bridge(const std::shared_ptr<ViewState>& state);

/// The local scheme's registration for the environment's options (webview2_scheme.cpp).
ComPtr<ICoreWebView2CustomSchemeRegistration> local_scheme_registration();

/// Requests for the local origin, answered by the window's local_request (webview2_scheme.cpp).
void connect_local_origin(const std::shared_ptr<ViewState>& state);

/// Downloads the window's pages start (webview2_download.cpp).
void connect_downloads(const std::shared_ptr<ViewState>& state);

/// Downloads still running when the window closes are cancelled and leave nothing.
void cancel_downloads(ViewState& state);

/// The browsing keys, Ctrl+wheel and the context menu (webview2_keys.cpp).
void connect_browsing(const std::shared_ptr<ViewState>& state);

/// The window's browsing handler's answer for `action` at `address`; false without one.
bool browsing_allowed(const ViewState& state, BrowsingAction action, std::string_view address);

/// The page at `address` shows at the window's zoom where zooming applies, else at 100 %.
void apply_zoom(ViewState& state, std::string_view address);

} // namespace orlune::shell::win32::webview2
