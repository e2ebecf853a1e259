// SPDX-License-Identifier: MIT
// Name resolution, a bare TCP connect with a time-out and the system's proxy settings: what a
// reachability probe and the update client need.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orlune::net {

/// One resolved socket address (IPv4 or IPv6), kept as the raw sockaddr bytes.
struct SocketAddress {
    std::vector<std::uint8_t> bytes;
    /// "127.0.0.1:443" or "[::1]:443", for log lines and tests.
    std::string to_string() const;
};

/// True for names in the special-use domain "invalid" (RFC 6761), which never resolve.
bool is_invalid_domain(std::string_view host);

/// The system resolver's addresses for `host` and `port`, in its order. An IP literal is
/// returned as is. Names under the special-use domain "invalid" fail at once without asking
/// a name server (RFC 6761). Fails with the resolver's own message.
Result<std::vector<SocketAddress>> resolve(std::string_view host, std::uint16_t port);

/// Opens a TCP connection to `address` and closes it at once, sending nothing. True when the
/// connection was established within `timeout`.
bool can_connect(const SocketAddress& address, std::chrono::milliseconds timeout);

/// A proxy server the system's settings name.
struct Proxy {
    std::string uri;        ///< "http://proxy.example:3128", as a transfer library takes it
    std::string host;       ///< "proxy.example"; an IPv6 address in brackets, as in URLs
    std::uint16_t port = 0; ///< the URI's port, else 443 for https and 1080 for the others
};

/// Reads a proxy URI of the scheme http, https, socks4, socks4a, socks5, socks5h or socks
/// (read as socks5). Fails for any other scheme and for a URI without a host.
Result<Proxy> parse_proxy_uri(std::string_view uri);

/// The proxy the system's settings name for connections to `url` (GLib's proxy resolver on
/// Linux, which reads the desktop's settings or else the environment; WinHTTP's settings on
/// Windows). No value: connect directly. Fails when the settings cannot be read or name
/// nothing usable. Blocks (a settings script may be fetched); any thread.
Result<std::optional<Proxy>> system_proxy(std::string_view url);

/// The proxy a WinHTTP-style list names for `url`: `list` holds entries "[scheme=]host[:port]"
/// separated by ';' or spaces (an entry for the URL's scheme wins over one without a scheme,
/// "socks=" is the last choice); `bypass` holds host patterns ('*' matches any run, "<local>"
/// any name without a dot) that connect directly. No value: connect directly.
Result<std::optional<Proxy>> select_listed_proxy(std::string_view list, std::string_view bypass,
                                                 std::string_view url);

} // namespace orlune::net
