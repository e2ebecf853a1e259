// SPDX-License-Identifier: MIT
// The local origin: requests for orlune-app://localhost/… get local_response's answer
// (shell/local_origin.h), translated into WebKit's response.
#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <vector>

#include "base/log.h"
#include "config/shell_config.h"
#include "shell/gtk/core.h"
#include "shell/local_origin.h"

namespace orlune::shell {

namespace {

using Body = std::vector<std::uint8_t>;

void free_body(gpointer body) noexcept { delete static_cast<Body*>(body); }

/// Hands the body's bytes to GLib without a copy; freed with the GBytes.
GBytes* bytes_of(Body body) {
    auto* owned = new Body(std::move(body));
    return g_bytes_new_with_free_func(owned->data(), owned->size(), free_body, owned);
}

void finish(WebKitURISchemeRequest* request, LocalResponse answer) {
    GBytes* bytes = bytes_of(std::move(answer.body));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), answer.reason.c_str());
    webkit_uri_scheme_response_set_content_type(response, answer.mime_type.c_str());
    // The header set replaces the response's headers, Content-Type with them (local_origin.h).
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
    const auto& core = *static_cast<AppCore*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    try {
        finish(request, local_response(uri ? uri : "", core.context().assets,
                                       core.context().config.security.content_security_policy));
    } catch (...) {
        // Out of memory on the way: the engine's own error for this one request.
        ORLUNE_LOG(Error, "orlune_shell::assets", "serving {} failed", uri ? uri : "");
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the local origin could not answer");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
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
