// SPDX-License-Identifier: MIT
#include "base/net.h"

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

} // namespace orlune::net
