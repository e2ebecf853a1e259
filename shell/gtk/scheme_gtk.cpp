// SPDX-License-Identifier: MIT
// The local origin: the program's resolver answers requests for orlune-app://localhost/….
#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include "base/log.h"
#include "base/url.h"
#include "config/shell_config.h"
#include "shell/gtk/core.h"
#include "shell/gtk/quirks_gtk.h"

namespace orlune::shell {

namespace {

constexpr std::string_view kTarget = "orlune_shell::assets";

/// A plain 404: one line of static HTML, no script at all (the policy also sandboxes the document into an
/// opaque origin), and nothing the bridge trusts (it grants local rights only to a document the
/// local origin answered with 200). A failed request would show the engine's error page at the
/// local address instead.
void finish_not_found(WebKitURISchemeRequest* request) {
    static constexpr char kBody[] =
        "<!doctype html><meta charset=\"utf-8\"><title>Not found</title><p>Not found</p>\n";
    GBytes* bytes = g_bytes_new_static(kBody, sizeof kBody - 1);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/html");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    quirks::add_content_type_header(headers, "text/html; charset=utf-8");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "Content-Security-Policy", "default-src 'none'; sandbox");
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
    auto& core = *static_cast<AppCore*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!path) path = "";
    try {
        // Only the one host of the local origin exists.
        const bool our_host = classify_origin(uri ? uri : "") == OriginClass::Local;
        std::optional<LocalAsset> asset;
        if (our_host && core.context().assets) asset = core.context().assets(path);
        if (!asset) {
            ORLUNE_LOG(Debug, kTarget, "not found: {}", uri ? uri : "");
            finish_not_found(request);
            return;
        }
        const std::string_view type = mime_type_for(asset->key);
        GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        quirks::add_content_type_header(headers, type);
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        if (type == "text/html") {
            const std::string policy = content_security_policy_with(
                core.context().config.security.content_security_policy, asset->csp_script_sources);
            if (!policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    } catch (...) {
        ORLUNE_LOG(Error, kTarget, "serving {} failed", uri ? uri : "");
        finish_not_found(request);
    }
}

} // namespace

void register_local_scheme(AppCore& core, WebKitWebContext* context) {
    const std::string scheme(config::kLocalScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, &core, nullptr);
    // Secure (pages there are secure contexts) and CORS-enabled (module scripts). Not "local":
    // that breaks module loading.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace orlune::shell
