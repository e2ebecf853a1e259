// SPDX-License-Identifier: MIT
#include "base/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orlune::net {

namespace {

class Socket {
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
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
    if (is_invalid_domain(host))
        return fail("{}", gai_strerror(EAI_NONAME));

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
    const int status = getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
    if (status != 0)
        return fail("{}", status == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(status));

    std::vector<SocketAddress> addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        const auto* raw = reinterpret_cast<const std::uint8_t*>(entry->ai_addr);
        addresses.push_back({std::vector<std::uint8_t>(raw, raw + entry->ai_addrlen)});
    }
    freeaddrinfo(found);
    return addresses;
}

bool can_connect(const SocketAddress& address, std::chrono::milliseconds timeout) {
    const auto* target = reinterpret_cast<const sockaddr*>(address.bytes.data());
    Socket socket(::socket(target->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0)
        return false;
    if (::connect(socket.fd(), target, static_cast<socklen_t>(address.bytes.size())) == 0)
        return true;
    if (errno != EINPROGRESS)
        return false;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd waiting{socket.fd(), POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        int error = 0;
        socklen_t length = sizeof error;
        return ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
               error == 0;
    }
}

} // namespace orlune::net
