// SPDX-License-Identifier: MIT
// URLs parsed by the rules of the WHATWG URL Standard (https://url.spec.whatwg.org/), the one
// URL type of the whole program. `orlune` is a non-special scheme like any other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/result.h"

namespace orlune::url {

/// Inputs longer than this fail with "input too long" (offsets in a URL are 32-bit and
/// percent-encoding can triple a length).
inline constexpr std::size_t kMaxInputBytes = std::size_t{256} << 20;

enum class HostKind : std::uint8_t { None, Domain, IPv4, IPv6, Opaque, Empty };

/// A parsed URL record. Fields hold the serialised components, already percent-encoded;
/// read them through the getters, which give the web platform's forms.
class Url {
public:
    /// Parses `input` against an optional `base`. Fails with a short reason: "missing scheme",
    /// "missing host", "invalid host", "invalid domain", "invalid port", "invalid IPv4
    /// address", "invalid IPv6 address" or "input too long". Safe on any thread.
    static Result<Url> parse(std::string_view input, const Url* base = nullptr);

    const std::string& href() const noexcept { return m_href; }
    /// "scheme://host[:port]" for http, https, ws, wss, ftp (and blob: of those); "null"
    /// otherwise.
    std::string origin() const;

    std::string_view scheme() const noexcept;   ///< "https" (lower case, no colon)
    std::string_view protocol() const noexcept; ///< "https:"
    std::string_view username() const noexcept;
    std::string_view password() const noexcept;
    std::string_view host() const noexcept;     ///< hostname plus ":port" when a port is set
    std::string_view hostname() const noexcept; ///< "" when the URL has no host
    std::string_view port() const noexcept;     ///< "" for none or the scheme's default
    std::optional<std::uint16_t> port_number() const noexcept;
    std::string_view pathname() const noexcept;
    std::string_view search() const noexcept; ///< "?…", or "" for none and for an empty query
    std::string_view hash() const noexcept;   ///< "#…", or "" for none and for an empty fragment
    std::optional<std::string_view> query() const noexcept;    ///< without "?"
    std::optional<std::string_view> fragment() const noexcept; ///< without "#"

    HostKind host_kind() const noexcept { return m_host_kind; }
    bool has_host() const noexcept { return m_host_kind != HostKind::None; }
    bool has_opaque_path() const noexcept { return m_opaque_path; }
    /// http, https, ws, wss, ftp or file.
    bool is_special() const noexcept;
    /// The scheme's default port (80 for http, 443 for https, …), if it has one.
    std::optional<std::uint16_t> default_port() const noexcept;

    bool operator==(const Url& other) const noexcept { return m_href == other.m_href; }

private:
    friend class Parser;
    Url() = default;

    // The serialisation and the offsets of each component within it.
    std::string m_href;
    std::uint32_t m_scheme_end = 0;   // index of ':'
    std::uint32_t m_username_end = 0;
    std::uint32_t m_host_start = 0;
    std::uint32_t m_host_end = 0;
    std::uint32_t m_path_start = 0;
    std::optional<std::uint32_t> m_query_start;    // index of '?'
    std::optional<std::uint32_t> m_fragment_start; // index of '#'
    std::optional<std::uint16_t> m_port;
    HostKind m_host_kind = HostKind::None;
    bool m_opaque_path = false;
};

/// Percent-decodes `input` into bytes ("%41" -> "A"); a "%" not followed by two hex digits
/// stays as it is.
std::string percent_decode(std::string_view input);

/// Percent-decodes `input`, then replaces ill-formed UTF-8 with U+FFFD.
std::string percent_decode_utf8(std::string_view input);

/// The domain-to-ASCII step of the host parser (UTS #46 through libidn2, with the standard's
/// own checks). Fails with "invalid host" or "invalid domain".
Result<std::string> domain_to_ascii(std::string_view domain);

} // namespace orlune::url

/// Formats a URL as its href, for log lines: `ORLUNE_LOG(Info, target, "deep link {}", url)`.
template <>
struct fmt::formatter<orlune::url::Url> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const orlune::url::Url& url, Context& context) const {
        return fmt::formatter<std::string_view>::format(url.href(), context);
    }
};
