// SPDX-License-Identifier: MIT
// Permission requests (the top document's and its frames', each with its own origin), answered
// by the window's permission handler (shell/permissions.h).
#include "shell/win32/webview2_view.h"

namespace orlune::shell::win32::webview2 {

namespace {

using PermissionRequested =
    Callback<ICoreWebView2PermissionRequestedEventHandler, IID_ICoreWebView2PermissionRequestedEventHandler,
             ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs*>;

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

} // namespace

void connect_permissions(const std::shared_ptr<ViewState>& shared) {
    ViewState& state = *shared;
    std::weak_ptr<ViewState> weak = shared;
    ICoreWebView2* view = state.view.Get();
    EventRegistrationToken token{};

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
}

} // namespace orlune::shell::win32::webview2
