// SPDX-License-Identifier: MIT
#include "base/net.h"

#include "base/net_system.h"

namespace orlune::net {

bool is_invalid_domain(std::string_view host) {
    while (host.ends_with('.'))
        host.remove_suffix(1);
    constexpr std::string_view kInvalid = "invalid";
    if (host.size() < kInvalid.size())
        return false;
    const std::string_view tail = host.substr(host.size() - kInvalid.size());
    for (std::size_t i = 0; i < tail.size(); ++i)
        if ((tail[i] | 0x20) != kInvalid[i])
            return false;
    return host.size() == kInvalid.size() || host[host.size() - kInvalid.size() - 1] == '.';
}

std::string SocketAddress::to_string() const {
    char text[INET6_ADDRSTRLEN] = {};
    const auto* generic = reinterpret_cast<const sockaddr*>(bytes.data());
    if (generic->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(bytes.data());
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
    }
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(bytes.data());
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
}

Result<std::vector<SocketAddress>> resolve(std::string_view host, std::uint16_t port) {
    if (!detail::start_sockets())
        return fail("the system's sockets could not be started");
    if (is_invalid_domain(host))
        return fail("{}", detail::resolver_error(EAI_NONAME));

    // A bracketed IPv6 literal, as URLs serialise it, is the bare address for the resolver.
    std::string name(host);
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int status = getaddrinfo(name.c_str(), service.c_str(), &hints, &found); status != 0)
        return fail("{}", detail::resolver_error(status));

    std::vector<SocketAddress> addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        const auto* raw = reinterpret_cast<const std::uint8_t*>(entry->ai_addr);
        addresses.push_back({std::vector<std::uint8_t>(raw, raw + entry->ai_addrlen)});
    }
    freeaddrinfo(found);
    return addresses;
}

} // namespace orlune::net
