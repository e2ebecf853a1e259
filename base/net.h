// SPDX-License-Identifier: MIT
// Name resolution and a bare TCP connect with a time-out: what a reachability probe needs.
#pragma once

#include <chrono>
#include <cstdint>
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

} // namespace orlune::net
