// SPDX-License-Identifier: MIT
// The system's proxy settings through GLib's default proxy resolver: the desktop's settings
// where there are any, else the environment (http_proxy, https_proxy, no_proxy, …).
#include <gio/gio.h>

#include <memory>

#include "base/net.h"

namespace orlune::net {

Result<std::optional<Proxy>> system_proxy(std::string_view url) {
    const std::string text(url);
    GError* error = nullptr;
    std::unique_ptr<gchar*, decltype(&g_strfreev)> proxies(
        g_proxy_resolver_lookup(g_proxy_resolver_get_default(), text.c_str(), nullptr, &error),
        &g_strfreev);
    if (!proxies) {
        std::string reason = error ? error->message : "unknown error";
        if (error)
            g_error_free(error);
        return fail("cannot read the proxy settings for {}: {}", url, reason);
    }
    // The list is in order of preference; "direct://" means no proxy.
    std::optional<Error> unusable;
    for (gchar** entry = proxies.get(); *entry; ++entry) {
        const std::string_view uri(*entry);
        if (uri == "direct://")
            return std::optional<Proxy>{};
        auto proxy = parse_proxy_uri(uri);
        if (proxy)
            return std::optional<Proxy>{std::move(*proxy)};
        unusable = std::move(proxy).error();
    }
    if (unusable)
        return Unexpected{std::move(*unusable)};
    return std::optional<Proxy>{};
}

} // namespace orlune::net
