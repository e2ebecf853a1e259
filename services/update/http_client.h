// SPDX-License-Identifier: MIT
// The update component's HTTPS client. One implementation per platform, libcurl
// (http_client.cpp, which also trusts an optional extra CA bundle) and WinHTTP
// (http_client_winhttp.cpp), and one contract both keep, with the same failure texts
// (transfer_rules.h; tests/unit/services/http_contract_test.cpp runs against each):
//
// - https only: an address that is not https fails before anything is sent ("only https
//   addresses are fetched"), and so does a redirect away from it ("refused the redirect to …:
//   only https is followed"). Redirects (301, 302, 303, 307, 308) are followed up to 10 times
//   ("Maximum (10) redirects followed"). Test builds get no exception for loopback addresses.
// - TLS 1.2 at least; certificate and host-name checks always on, the system trust store; a
//   fixed User-Agent; the proxy the system's settings name for each address.
// - The connect time-out covers name resolution, the TCP connection and the TLS handshake
//   ("no connection within 30 s"); after it, the low-speed limit: less than 1 byte/s of body,
//   counted over 30 s, ends the transfer ("the transfer stalled: less than 1 byte/s for 30 s").
// - A connection that ends inside the announced body fails ("transfer closed with N bytes
//   remaining to read").
// - The cancellation check is asked at least once a second while a transfer waits, before the
//   connection stands too; true ends it within that second ("cancelled, the program is
//   quitting").
// Every transfer failure reads "error sending request for url (<the address asked for>): …".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orlune::update {

/// No response body is read past this many bytes: the whole package is held in memory, so an
/// endless or oversized answer must end in an error rather than exhaust memory.
inline constexpr std::uint64_t kMaxBodyBytes = std::uint64_t{1} << 30; // 1 GiB

/// When a transfer gives up. A server that accepts and then stalls must not hold a thread for
/// ever; tests shorten the limits.
struct TransferLimits {
    /// Name resolution, TCP connection and TLS handshake together.
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    /// A transfer slower than `low_speed_bytes` per second for `low_speed_time` ends.
    long low_speed_bytes = 1;
    std::chrono::seconds low_speed_time{30};
    /// Asked at least once a second while a transfer runs; true ends it (the program is
    /// quitting).
    std::function<bool()> cancelled;
};

struct HttpSettings {
    std::string user_agent;           ///< "name/version"
    std::string extra_ca_file;        ///< trusted besides the system store; empty: none
    std::vector<std::string> headers; ///< extra request headers, "Name: value"
    std::uint64_t max_body_bytes = kMaxBodyBytes;
    TransferLimits limits;
};

/// The status line and the length the server announced.
struct ResponseHead {
    long status = 0;
    std::string reason;                          ///< "Not Found"
    std::optional<std::uint64_t> content_length; ///< when given as a plain decimal number
};

struct Response {
    ResponseHead head;
    std::string body;
};

/// The Content-Length rule: an optional "+", then digits only, fitting in 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value) noexcept;

/// "404 Not Found": the status and its reason phrase (the standard one when known).
std::string status_text(const ResponseHead& head);

class HttpClient {
  public:
    /// Reads the trust material once. Fails when the extra CA bundle cannot be read.
    static Result<HttpClient> create(HttpSettings settings);

    /// GET `url` and read the whole body. Any status is a success here; the caller decides.
    /// Fails with the transfer's error ("error sending request for url (…): …"); an address
    /// that is not https fails before anything is sent.
    Result<Response> get(const std::string& url, std::string_view accept) const;

    /// GET `url`, handing over the head once it is known and then every piece of the body as
    /// it arrives. An error returned by either callback stops the transfer and is returned.
    Result<ResponseHead>
    get_streamed(const std::string& url, std::string_view accept,
                 const std::function<Result<void>(const ResponseHead&)>& on_head,
                 const std::function<Result<void>(std::span<const char>)>& on_piece) const;

  private:
    explicit HttpClient(HttpSettings settings, std::string ca_bundle)
        : m_settings(std::move(settings)), m_ca_bundle(std::move(ca_bundle)) {}

    HttpSettings m_settings;
    std::string m_ca_bundle; // system store + extra bundle, PEM; empty: library default
};

} // namespace orlune::update
