// SPDX-License-Identifier: MIT
#include "base/net.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "base/net_system.h"

namespace orlune::net {

namespace {

// Tests whether a TCP connection can be made within a time limit. can_connect starts a
// non-blocking connect, polls for its completion and reads the socket's error to learn the
// outcome. Socket owns the descriptor, so every return path closes it.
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

bool detail::start_sockets() { return true; }

std::string detail::resolver_error(int status) {
    // For EAI_SYSTEM the cause is in errno, so call this before anything else can change it.
    return status == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(status);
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

    // A fixed deadline bounds the total wait: after a signal interrupts poll, only the time left
    // is waited.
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
        // A failed connect also makes the socket writable; only SO_ERROR at 0 means it was
        // established.
        return ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
               error == 0;
    }
}

} // namespace orlune::net
