// SPDX-License-Identifier: MIT
// The reachability probe: can a TCP connection be opened to the web application's host now?
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/net.h"
#include "base/url.h"

namespace orlune::network {

/// Time allowed to each address the probe tries.
inline constexpr std::chrono::seconds kConnectTimeout{4};

/// The port the probe tries for `url`: its own port, else its scheme's default (80 for http
/// and ws, 443 for https and wss, 21 for ftp), else 443.
std::uint16_t probe_port(const url::Url& url) noexcept;

/// The system facilities the probe uses; tests replace them.
struct ProbeFacilities {
    std::function<Result<std::vector<net::SocketAddress>>(std::string_view host,
                                                          std::uint16_t port)>
        resolve = net::resolve;
    std::function<bool(const net::SocketAddress&, std::chrono::milliseconds)> connect =
        net::can_connect;
    std::function<Result<std::optional<net::Proxy>>(std::string_view url)> proxy =
        net::system_proxy;
};

/// True when a TCP connection to the host of `url_text` could be opened: every resolved
/// address is tried in the resolver's order with a 4-second time-out, and the first accepted
/// connection is closed at once without sending a byte. When the system's proxy settings name
/// a proxy for `url_text`, the proxy's host and port are probed the same way instead (the web
/// view goes through it too) and an info line says so. Every failure is folded into false.
/// Blocks its caller; keeps no state, so any number of calls may run at once.
bool is_reachable(std::string_view url_text, const ProbeFacilities& facilities = {});

} // namespace orlune::network
