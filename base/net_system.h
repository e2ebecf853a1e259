// SPDX-License-Identifier: MIT
// The socket headers of each system and the few calls whose form differs between them. Used
// only by base/net*.cpp.
#pragma once

#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace orlune::net::detail {

/// Starts the system's sockets where that is needed (Windows, once per process).
bool start_sockets();

/// The text of a getaddrinfo status.
std::string resolver_error(int status);

} // namespace orlune::net::detail
