// SPDX-License-Identifier: MIT
// The local origin: the scheme's registration with the environment, and every request for
// orlune-app://… answered with the window's local_request (local_response, shell/local_origin.h)
// translated into the runtime's response.
#include <shlwapi.h>

#include "config/shell_config.h"
#include "shell/win32/webview2_view.h"

namespace orlune::shell::win32::webview2 {

namespace {

using ResourceRequested =
    Callback<ICoreWebView2WebResourceRequestedEventHandler, IID_ICoreWebView2WebResourceRequestedEventHandler,
             ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;

/// The registration of the local scheme: secure, with an authority ("orlune-app://localhost"),
/// reachable only from its own origin.
class LocalSchemeRegistration final
    : public ComObject<ICoreWebView2CustomSchemeRegistration, IID_ICoreWebView2CustomSchemeRegistration> {
public:
    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
        *name = task_copy(to_wide(config::kLocalScheme));
        // The copy belongs to the caller, who frees it; a null one means the allocation failed.
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) override {
        *secure = TRUE;
        return S_OK;
    }
    // The setters accept any value and drop it, so the getters' fixed answers hold whatever is
    // put.
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return S_OK; }
    // Array and string are separate task allocations, both handed to the caller. The count stays 0
    // until both exist, so a failure never announces an entry that is not there.
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
        *count = 0;
        *origins = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR)));
        if (!*origins) return E_OUTOFMEMORY;
        (*origins)[0] = task_copy(to_wide(config::kLocalOrigin));
        if (!(*origins)[0]) {
            // The array is released here because a caller that gets a failure has nothing to free.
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
};

// Returns S_OK on every path; what decides the outcome is whether put_Response was called. A
// request left without a response goes on to the engine's own loading.
HRESULT on_resource_requested(ViewState& state, ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(&request)) || !request) return S_OK;
    TaskString uri;
    request->get_Uri(uri.out());
    const std::string url = uri.utf8();
    // The prefix test also claims addresses of the local scheme that classify_origin does not call
    // Local, so local_request answers those too. rfind from position 0 matches at the start only.
    if (classify_origin(url) != OriginClass::Local && url.rfind(std::string(config::kLocalScheme) + ":", 0) != 0)
        return S_OK; // not ours: the engine loads it
    LocalResponse response = state.events.local_request ? state.events.local_request(url) : LocalResponse{};
    ComPtr<IStream> body;
    // SHCreateMemStream copies the bytes and returns a stream that already holds one reference, so
    // Attach takes it over without adding another.
    body.Attach(SHCreateMemStream(response.body.data(), static_cast<UINT>(response.body.size())));
    ComPtr<ICoreWebView2WebResourceResponse> answer;
    // The wide strings are temporaries that live until this whole call ends, so their c_str()
    // pointers stay valid throughout it.
    const HRESULT made = state.environment->CreateWebResourceResponse(
        body.Get(), response.status, to_wide(response.reason).c_str(), to_wide(header_block(response)).c_str(),
        &answer);
    if (SUCCEEDED(made)) args->put_Response(answer.Get());
    else ORLUNE_LOG(Error, kTarget, "serving {} failed: {}", url, hresult_text(made));
    return S_OK;
}

} // namespace

ComPtr<ICoreWebView2CustomSchemeRegistration> local_scheme_registration() {
    ComPtr<ICoreWebView2CustomSchemeRegistration> registration;
    // A ComObject starts with one reference. Attach adopts it; assigning the raw pointer would add
    // a second that nobody releases.
    registration.Attach(new LocalSchemeRegistration());
    return registration;
}

void connect_local_origin(const std::shared_ptr<ViewState>& shared) {
    ViewState& state = *shared;
    // The view holds the handler and the state holds the view, so a strong capture would keep all
    // three alive in a circle.
    std::weak_ptr<ViewState> weak = shared;
    ICoreWebView2* view = state.view.Get();
    EventRegistrationToken token{};

    const std::wstring filter = to_wide(config::kLocalScheme) + L"://*";
    // The runtime raises WebResourceRequested only for addresses that match a filter, so without
    // this the handler below would not be called.
    view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    auto requested = make_callback<ResourceRequested>(
        [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
            // The locked pointer keeps the state alive for the whole call, even if the window goes
            // away during it.
            auto state = weak.lock();
            return state ? on_resource_requested(*state, args) : S_OK;
        });
    // The token means something only when the registration succeeded, so only then is a remover
    // queued. It holds its own reference to the view and a copy of the token.
    if (SUCCEEDED(view->add_WebResourceRequested(requested.Get(), &token)))
        state.removers.push_back([view = state.view, token] { view->remove_WebResourceRequested(token); });
}

} // namespace orlune::shell::win32::webview2
