// SPDX-License-Identifier: MIT
#include "base/net.h"

#include <algorithm>
#include <array>

#include "base/net_system.h"
#include "base/url.h"

namespace orlune::net {

namespace {

// Picks the proxy for a URL from a settings list and resolves host names to socket addresses.
// select_listed_proxy tests the bypass patterns first, then chooses one list entry and hands it to
// parse_proxy_uri, which splits and checks it. Resolution is a separate path: resolve refuses
// names that is_invalid_domain recognises, then copies the system's answers into SocketAddress
// values. Failures come back as a Result with a readable reason.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// '*' matches any run of characters; letters match in either case.
bool matches_pattern(std::string_view pattern, std::string_view text) {
    // Greedy match with one point of return: a '*' first matches nothing, and each later mismatch
    // goes back to it and lets it take one more character. With "*.lan" and "a.b.lan", the first
    // '.' matches but 'b' is not 'l', so the star grows until it covers "a.b". Only the latest
    // star needs remembering, as growing an earlier one cannot help.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    auto same = [](char a, char b) {
        // Setting bit 0x20 folds letter case but also pairs symbols such as '[' and '{', so the
        // range test limits the folding to letters.
        return a == b || ((a | 0x20) == (b | 0x20) && (a | 0x20) >= 'a' && (a | 0x20) <= 'z');
    };
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && same(pattern[p], text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// The pieces of a list separated by ';' or white space, empty pieces dropped.
std::vector<std::string_view> list_items(std::string_view list) {
    std::vector<std::string_view> items;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= list.size(); ++i) {
        // The loop runs one step past the end so that the last piece is stored too; the size test
        // must come first to keep list[i] in range. The pieces are views into the caller's text.
        if (i == list.size() || list[i] == ';' || list[i] == ' ' || list[i] == '\t' ||
            list[i] == '\r' || list[i] == '\n') {
            if (i > start)
                items.push_back(list.substr(start, i - start));
            start = i + 1;
        }
    }
    return items;
}

} // namespace

Result<Proxy> parse_proxy_uri(std::string_view uri) {
    const std::size_t separator = uri.find("://");
    if (separator == std::string_view::npos || separator == 0)
        return fail("proxy `{}` has no scheme", uri);
    std::string scheme = lower(uri.substr(0, separator));
    if (scheme == "socks")
        scheme = "socks5"; // any SOCKS version: version 5 is what a transfer library asks first
    constexpr std::array<std::string_view, 6> kSchemes = {"http",    "https",  "socks4",
                                                          "socks4a", "socks5", "socks5h"};
    if (std::find(kSchemes.begin(), kSchemes.end(), scheme) == kSchemes.end())
        return fail("proxy `{}`: the scheme {} is not supported", uri, scheme);

    const std::string_view rest = uri.substr(separator + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // The last '@' ends the user information, so a password that itself contains '@' does not
    // spill into the host.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port_text;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return fail("proxy `{}` has an invalid host", uri);
        // The brackets stay in the host, and the colons inside them are not taken for a port
        // separator: "[::1]:3128" gives "[::1]" and "3128".
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':')
            return fail("proxy `{}` has an invalid host", uri);
        port_text = after.empty() ? after : after.substr(1);
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port_text = authority.substr(colon + 1);
    }
    if (host.empty() || host == "[]")
        return fail("proxy `{}` has no host", uri);

    std::uint32_t port = scheme == "https" ? 443 : 1080;
    if (!port_text.empty()) {
        port = 0;
        for (const char c : port_text) {
            // Stops before the number can overflow, however many digits follow. 6553 may take one
            // more digit, giving at most 65539, and the range check after the loop rejects what
            // exceeds 65535.
            if (c < '0' || c > '9' || port > 6553)
                return fail("proxy `{}` has an invalid port", uri);
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
        }
        if (port == 0 || port > 65535)
            return fail("proxy `{}` has an invalid port", uri);
    }
    return Proxy{.uri = scheme + "://" + std::string(rest),
                 .host = lower(host),
                 .port = static_cast<std::uint16_t>(port)};
}

Result<std::optional<Proxy>> select_listed_proxy(std::string_view list, std::string_view bypass,
                                                 std::string_view url) {
    auto target = url::Url::parse(url);
    if (!target)
        return fail("cannot choose a proxy for `{}`: {}", url, target.error());
    const std::string_view host = target->hostname();
    for (std::string_view pattern : list_items(bypass)) {
        if (pattern == "<local>") {
            // An IPv6 literal may have no dot either, so the bracket test keeps it from counting
            // as a local name.
            if (host.find('.') == std::string_view::npos && !host.starts_with('['))
                return std::optional<Proxy>{};
            continue;
        }
        if (const std::size_t scheme_end = pattern.find("://");
            scheme_end != std::string_view::npos)
            pattern.remove_prefix(scheme_end + 3);
        if (matches_pattern(pattern, host))
            return std::optional<Proxy>{};
    }

    // The first entry of each kind wins, and the scheme before '=' is that of the target URL, not
    // of the proxy. With "http=a:1 b:2", an http URL gets a:1 and an https URL gets b:2.
    std::optional<std::string_view> for_scheme, for_any;
    for (const std::string_view item : list_items(list)) {
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos) {
            if (!for_any)
                for_any = item;
        } else if (lower(item.substr(0, equals)) == target->scheme() && !for_scheme) {
            for_scheme = item.substr(equals + 1);
        }
    }
    const std::optional<std::string_view> chosen = for_scheme ? for_scheme : for_any;
    if (!chosen)
        return std::optional<Proxy>{};
    if (chosen->find("://") != std::string_view::npos) {
        ORLUNE_TRY(Proxy proxy, parse_proxy_uri(*chosen));
        return std::optional<Proxy>{std::move(proxy)};
    }
    ORLUNE_TRY(Proxy proxy, parse_proxy_uri("http://" + std::string(*chosen)));
    if (chosen->find(':') == std::string_view::npos || chosen->ends_with(']'))
        proxy.port = 80; // a bare host in these lists means port 80
    proxy.uri = fmt::format("http://{}:{}", proxy.host, proxy.port);
    return std::optional<Proxy>{std::move(proxy)};
}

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
    // The suffix must be a whole label: "a.invalid" matches, "notinvalid" does not.
    return host.size() == kInvalid.size() || host[host.size() - kInvalid.size() - 1] == '.';
}

std::string SocketAddress::to_string() const {
    char text[INET6_ADDRSTRLEN] = {};
    // The family field decides how the bytes are read, so they must hold a complete sockaddr; any
    // family other than IPv6 is read as IPv4.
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
    // Gives the same message as a failed lookup, so callers see no difference.
    if (is_invalid_domain(host))
        return fail("{}", detail::resolver_error(EAI_NONAME));

    // A bracketed IPv6 literal, as URLs serialise it, is the bare address for the resolver.
    std::string name(host);
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Asking for one socket type avoids getting each address again for other types.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int status = getaddrinfo(name.c_str(), service.c_str(), &hints, &found); status != 0)
        return fail("{}", detail::resolver_error(status));

    std::vector<SocketAddress> addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        // The bytes are copied because freeaddrinfo releases the whole list, addresses included.
        const auto* raw = reinterpret_cast<const std::uint8_t*>(entry->ai_addr);
        addresses.push_back({std::vector<std::uint8_t>(raw, raw + entry->ai_addrlen)});
    }
    freeaddrinfo(found);
    return addresses;
}

} // namespace orlune::net
