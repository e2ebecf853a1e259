// SPDX-License-Identifier: MIT
#include "base/net.h"

#include "base/net_system.h"

namespace orlune::net {

namespace {

// Tests whether a TCP connection can be made within a time limit, using Winsock. can_connect makes
// sure Winsock is started, begins a non-blocking connect and waits for it in select. Socket owns
// the handle, so every return path closes it.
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

// Winsock must be started once per process before any other call.
bool detail::start_sockets() {
    // The static runs the lambda once, even when threads arrive together, and a failed start is
    // remembered too.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

std::string detail::resolver_error(int status) { return gai_strerrorA(status); }

bool can_connect(const SocketAddress& address, std::chrono::milliseconds timeout) {
    if (!detail::start_sockets())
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

    // Winsock reports a failed connect in the exception set, so a refusal ends the wait early.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket.get(), &writable);
    FD_SET(socket.get(), &failed);
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
    timeval wait{static_cast<long>(timeout.count() / 1000),
                 static_cast<long>(timeout.count() % 1000 * 1000)};
    if (select(0, nullptr, &writable, &failed, &wait) <= 0)
        return false;
    return FD_ISSET(socket.get(), &writable) && !FD_ISSET(socket.get(), &failed);
}

} // namespace orlune::net
