// SPDX-License-Identifier: MIT
#include "base/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace orlune::net {

namespace {

// Winsock must be started once per process before any other call.
bool start_winsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

class Socket {
public:
    explicit Socket(SOCKET handle) : m_handle(handle) {}
    ~Socket() {
        if (m_handle != INVALID_SOCKET)
            closesocket(m_handle);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SOCKET get() const { return m_handle; }

private:
    SOCKET m_handle;
};

} // namespace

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
    if (!start_winsock())
        return fail("Windows Sockets could not be started");
    if (is_invalid_domain(host))
        return fail("No such host is known.");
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
        return fail("{}", gai_strerrorA(status));

    std::vector<SocketAddress> addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        const auto* raw = reinterpret_cast<const std::uint8_t*>(entry->ai_addr);
        addresses.push_back({std::vector<std::uint8_t>(raw, raw + entry->ai_addrlen)});
    }
    freeaddrinfo(found);
    return addresses;
}

bool can_connect(const SocketAddress& address, std::chrono::milliseconds timeout) {
    if (!start_winsock())
        return false;
    const auto* target = reinterpret_cast<const sockaddr*>(address.bytes.data());
    Socket socket(::socket(target->sa_family, SOCK_STREAM, IPPROTO_TCP));
    if (socket.get() == INVALID_SOCKET)
        return false;
    u_long non_blocking = 1;
    if (ioctlsocket(socket.get(), FIONBIO, &non_blocking) != 0)
        return false;
    if (::connect(socket.get(), target, static_cast<int>(address.bytes.size())) == 0)
        return true;
    if (WSAGetLastError() != WSAEWOULDBLOCK)
        return false;

    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket.get(), &writable);
    FD_SET(socket.get(), &failed);
    timeval wait{static_cast<long>(timeout.count() / 1000),
                 static_cast<long>(timeout.count() % 1000 * 1000)};
    if (select(0, nullptr, &writable, &failed, &wait) <= 0)
        return false;
    return FD_ISSET(socket.get(), &writable) && !FD_ISSET(socket.get(), &failed);
}

} // namespace orlune::net
