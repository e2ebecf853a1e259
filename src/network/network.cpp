// SPDX-License-Identifier: MIT
#include "src/network/network.h"

#include "base/log.h"

namespace orlune::network {

namespace {
constexpr std::string_view kTarget = "orlune_desktop_lib::network";
}

std::uint16_t probe_port(const url::Url& url) noexcept {
    if (const auto port = url.port_number())
        return *port;
    const std::string_view scheme = url.scheme();
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return 443;
}

bool is_reachable(std::string_view url_text, const ProbeFacilities& facilities) {
    const auto url = url::Url::parse(url_text);
    if (!url) {
        ORLUNE_LOG(Warn, kTarget, "Could not parse web URL for reachability check ({}): {}",
                   url_text, url.error());
        return false;
    }
    if (url->hostname().empty()) // no host, or the empty host of a file URL
        return false;

    std::string host(url->hostname());
    std::uint16_t port = probe_port(*url);
    // Behind a proxy that the system's settings name, the web view reaches the web application
    // only through it, and a direct connection may well be impossible: the proxy is what must
    // be reachable. Settings that cannot be read leave the direct connection.
    if (facilities.proxy) {
        auto proxy = facilities.proxy(url_text);
        if (proxy && *proxy) {
            ORLUNE_LOG(Info, kTarget, "Probing the proxy {}:{} named for {}", (*proxy)->host,
                       (*proxy)->port, url_text);
            host = (*proxy)->host;
            port = (*proxy)->port;
        } else if (!proxy) {
            ORLUNE_LOG(Debug, kTarget, "No proxy settings for {} ({}); probing directly", url_text,
                       proxy.error());
        }
    }
    const auto addresses = facilities.resolve(host, port);
    if (!addresses) {
        ORLUNE_LOG(Info, kTarget, "DNS lookup failed for {}:{} ({}); treating as offline", host,
                   port, addresses.error());
        return false;
    }
    for (const net::SocketAddress& address : *addresses)
        if (facilities.connect(address, kConnectTimeout))
            return true;
    return false;
}

} // namespace orlune::network
