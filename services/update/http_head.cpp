// SPDX-License-Identifier: MIT
// The parts of an HTTP response head that every client of the update component reads alike.
#include "services/update/http_client.h"
#include "services/update/http_head.h"

#include <cstdint>

#include <fmt/format.h>

namespace orlune::update {

namespace {

// Turns the raw pieces of an HTTP response head into usable values: trimmed header text, a name
// comparison, a checked body length and a printable status. The helpers share no state. The
// trimmed value is a view into the caller's buffer, so that buffer must outlive it. The status
// text takes its wording from a fixed table first and falls back to the reason stored in the head
// only for codes the table lacks.
std::string_view standard_reason(long status) noexcept {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 410:
        return "Gone";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return {};
    }
}

} // namespace

std::string_view trim_header_value(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only A to Z are folded, without the locale, so bytes outside ASCII must match exactly.
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) noexcept {
    // One leading plus is accepted, so "+42" gives 42, while a lone "+" becomes empty and is
    // refused below.
    if (!value.empty() && value.front() == '+')
        value.remove_prefix(1);
    if (value.empty())
        return std::nullopt;
    std::uint64_t total = 0;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently. With total
        // at 1844674407370955161, a final digit 5 gives exactly UINT64_MAX and passes; a final 6
        // lowers the limit to 1844674407370955160 and is refused.
        if (total > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        total = total * 10 + digit;
    }
    return total;
}

std::string status_text(const ResponseHead& head) {
    std::string_view reason = standard_reason(head.status);
    // A 404 always reads "404 Not Found"; a 418 shows the head's own reason, or just "418" if that
    // is empty too.
    if (reason.empty())
        reason = head.reason;
    return reason.empty() ? std::to_string(head.status) : fmt::format("{} {}", head.status, reason);
}

} // namespace orlune::update
