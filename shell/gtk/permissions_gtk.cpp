// SPDX-License-Identifier: MIT
// What pages may ask of the system, on WebKitGTK: spell checking and the notification origins of
// the web context, each view's permission requests and its web notifications.
//
// The engine's permission requests do not say which frame asked. It lets a document ask for
// notifications only when it has the top document's origin, and for the camera, the microphone,
// the screen, the location and the device names only when it has that origin or the top document
// delegated the feature to its frame (`allow=`); everything else it refuses before asking. So a
// request is put to the window's handler with the top document's origin.
//
// The Permissions API (query-permission-state) is left to the engine: its queries name the top
// document's origin for frames too, so an answer by origin would tell another site's frame that
// it may notify. A page of the web application reads the grant from Notification.permission.
// (WebKitGTK 2.50 answers requestPermission() without a user gesture with "denied", even for an
// origin it has granted.)
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "base/log.h"
#include "shell/gtk/core.h"
#include "shell/notifications.h"
#include "shell/permissions.h"

namespace orlune::shell {

namespace {

constexpr std::string_view kTarget = "orlune_shell::permissions";

/// The origin of `uri` as the engine writes it ("http://host:port"); empty for none.
std::string origin_of(const char* uri) {
    if (!uri || !*uri)
        return {};
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
    if (!origin)
        return {};
    std::string text;
    if (gchar* written = webkit_security_origin_to_string(origin)) {
        text = written;
        g_free(written);
    }
    webkit_security_origin_unref(origin);
    return text;
}

PermissionAnswer ask(const WindowState& state, PermissionKind kind, const std::string& origin) {
    if (!state.on_permission)
        return PermissionAnswer::Deny;
    try {
        return state.on_permission(PermissionRequest{kind, origin});
    } catch (...) {
        ORLUNE_LOG(Error, kTarget, "a permission handler threw; the request is denied");
        return PermissionAnswer::Deny;
    }
}

/// Both answers must let a request for two devices go ahead; a refusal of either refuses it.
PermissionAnswer both(PermissionAnswer first, PermissionAnswer second) {
    if (first == PermissionAnswer::Deny || second == PermissionAnswer::Deny)
        return PermissionAnswer::Deny;
    if (first == PermissionAnswer::SystemQuestion || second == PermissionAnswer::SystemQuestion)
        return PermissionAnswer::SystemQuestion;
    return PermissionAnswer::Allow;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer data) noexcept {
    auto* state = static_cast<WindowState*>(data);
    std::string origin = origin_of(webkit_web_view_get_uri(view));
    PermissionKind kind = PermissionKind::Other;
    PermissionAnswer answer = PermissionAnswer::Deny;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_display_device(media)) {
            kind = PermissionKind::DisplayCapture;
            answer = ask(*state, kind, origin);
        } else {
            const bool video = webkit_user_media_permission_is_for_video_device(media);
            const bool audio = webkit_user_media_permission_is_for_audio_device(media);
            kind = video ? PermissionKind::Camera : PermissionKind::Microphone;
            answer = ask(*state, kind, origin);
            if (video && audio)
                answer = both(answer, ask(*state, PermissionKind::Microphone, origin));
        }
    } else {
        if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
            kind = PermissionKind::Notifications;
        else if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request))
            kind = PermissionKind::Geolocation;
        else if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request))
            kind = PermissionKind::ClipboardRead;
        else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request))
            kind = PermissionKind::DeviceEnumeration;
        else if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) {
            // This one names the frame's site itself.
            kind = PermissionKind::StorageAccess;
            const char* domain =
                webkit_website_data_access_permission_request_get_requesting_domain(
                    WEBKIT_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request));
            origin = domain ? domain : "";
        }
        answer = ask(*state, kind, origin);
    }
    // Without a question of the system's own, letting the engine go ahead would grant silently.
    if (answer == PermissionAnswer::SystemQuestion && !system_asks(kind))
        answer = PermissionAnswer::Deny;
    if (answer == PermissionAnswer::Deny)
        webkit_permission_request_deny(request);
    else
        webkit_permission_request_allow(request);
    return TRUE;
}

/// A web notification becomes a desktop notification. A click shows the window (the window's
/// hook) and then tells the page, whose click handler runs; the service closing it closes it in
/// the page too.
gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification,
                              gpointer data) noexcept {
    auto* state = static_cast<WindowState*>(data);
    AppCore* core = state->core;
    std::shared_ptr<WebKitNotification> held(WEBKIT_NOTIFICATION(g_object_ref(notification)),
                                             [](WebKitNotification* n) { g_object_unref(n); });
    Notification shown;
    const char* title = webkit_notification_get_title(notification);
    const char* body = webkit_notification_get_body(notification);
    shown.title = title ? title : "";
    shown.body = body ? body : "";
    AppHandle app = core->handle();
    shown.clicked = [app, label = state->label, held] {
        if (AppCore* alive = AppCore::of(app))
            if (NativeWindow* window = alive->find(label); window && window->on_notification_clicked)
                window->on_notification_clicked();
        webkit_notification_clicked(held.get());
    };
    shown.closed = [held] {
        webkit_notification_close(held.get());
    };
    // The page closing it takes it off the desktop.
    auto ticket = std::make_shared<NotificationTicket>();
    shown.ticket = ticket;
    g_signal_connect_data(
        notification, "closed", G_CALLBACK(+[](WebKitNotification*, gpointer data) noexcept {
            (*static_cast<std::shared_ptr<NotificationTicket>*>(data))->withdraw();
        }),
        new std::shared_ptr<NotificationTicket>(ticket),
        [](gpointer data, GClosure*) noexcept {
            delete static_cast<std::shared_ptr<NotificationTicket>*>(data);
        },
        G_CONNECT_DEFAULT);
    ORLUNE_LOG(Debug, kTarget, "window {}: web notification \"{}\"", state->label, shown.title);
    notify(app, std::move(shown));
    return TRUE;
}

} // namespace

bool system_asks(PermissionKind kind) noexcept {
    // Screen sharing goes through the desktop portal, whose picker lets the user choose what to
    // share or refuse; the location goes to the location service, which asks through its agent.
    return kind == PermissionKind::DisplayCapture || kind == PermissionKind::Geolocation;
}

void configure_spell_checking(AppCore& core, WebKitWebContext* context) {
    const Context& settings = core.context();
    if (!settings.spell_checking_languages.empty()) {
        std::vector<const gchar*> languages;
        for (const auto& language : settings.spell_checking_languages)
            languages.push_back(language.c_str());
        languages.push_back(nullptr);
        webkit_web_context_set_spell_checking_enabled(context, TRUE);
        webkit_web_context_set_spell_checking_languages(context, languages.data());
        // The engine keeps the languages it found a dictionary for.
        std::string loaded;
        if (const gchar* const* kept = webkit_web_context_get_spell_checking_languages(context))
            for (std::size_t i = 0; kept[i]; ++i)
                loaded += (loaded.empty() ? "" : ", ") + std::string(kept[i]);
        if (loaded.empty()) {
            std::string wanted;
            for (const auto& language : settings.spell_checking_languages)
                wanted += (wanted.empty() ? "" : ", ") + language;
            webkit_web_context_set_spell_checking_enabled(context, FALSE);
            ORLUNE_LOG(Info, kTarget, "spell checking off: no dictionary installed for {}", wanted);
        } else {
            ORLUNE_LOG(Info, kTarget, "spell checking in {}", loaded);
        }
    }
}

void configure_web_features(AppCore& core, WebKitWebContext* context) {
    // The engine asks for the remembered notification permissions once, before the first page
    // that could use them; they hold for this run.
    g_signal_connect(
        context, "initialize-notification-permissions",
        G_CALLBACK(+[](WebKitWebContext* context, gpointer data) noexcept {
            auto* core = static_cast<AppCore*>(data);
            GList* allowed = nullptr;
            for (const auto& origin : core->context().notification_origins)
                if (WebKitSecurityOrigin* made = webkit_security_origin_new_for_uri(origin.c_str()))
                    allowed = g_list_append(allowed, made);
            webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
            g_list_free_full(allowed,
                             reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
        }),
        &core);
}

void connect_permissions(WindowState& state) {
    WebKitSettings* settings = webkit_web_view_get_settings(state.view);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    if (state.core->context().fake_capture_devices)
        webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    g_signal_connect(state.view, "permission-request", G_CALLBACK(on_permission_request), &state);
    g_signal_connect(state.view, "show-notification", G_CALLBACK(on_show_notification), &state);
}

} // namespace orlune::shell
