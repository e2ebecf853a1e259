// SPDX-License-Identifier: MIT
#include "src/navigation/navigation.h"

#include "base/log.h"
#include "config/shell_config.h"
#include "shell/navigation_rules.h"

namespace orlune::navigation {

namespace {

// Decides where a top-level navigation goes. allow_navigation parses the address and asks decide,
// which sorts it by scheme and, for http and https, by is_internal_host; what should not stay goes
// on to open_external and the navigation is cancelled. may_ask_for_credentials uses the same host
// test, so the set of servers that may prompt matches the hosts kept in the window. No state is
// kept between calls.
constexpr std::string_view kTarget = "orlune_desktop_lib::navigation";

// Folds A to Z by adding 32 ('A' 65 becomes 'a' 97) and leaves other bytes alone, so the result
// does not depend on the locale.
bool equal_ascii_case_insensitive(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size())
        return false;
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

} // namespace

bool is_local_page(const url::Url& target) noexcept {
    return target.scheme() == config::kLocalScheme;
}

bool is_internal_host(const url::Url& target, std::string_view web_app_url) {
    const auto web_app = url::Url::parse(web_app_url);
    // This comes before the loopback names are tested, so with a web_app_url that does not parse
    // even "localhost" is not internal.
    if (!web_app || !target.has_host() || !web_app->has_host())
        return false;
    const std::string_view host = target.hostname();
    // Whole names are compared: a subdomain of the web application's host does not match.
    return equal_ascii_case_insensitive(host, web_app->hostname()) || host == "localhost" ||
           host == "127.0.0.1";
}

Decision decide(const url::Url& target, std::string_view web_app_url) {
    // Must precede the scheme tests: if the local scheme is http or https, the host test below
    // could send a local page outside.
    if (is_local_page(target))
        return Decision::Allow;
    const std::string_view scheme = target.scheme();
    if (scheme == "http" || scheme == "https")
        return is_internal_host(target, web_app_url) ? Decision::Allow : Decision::OpenExternally;
    if (scheme == "mailto" || scheme == "tel")
        return Decision::OpenExternally;
    return Decision::Allow;
}

bool allow_navigation(const shell::AppHandle&, std::string_view target) {
    const auto parsed = url::Url::parse(target);
    if (!parsed)
        return false;
    if (decide(*parsed, config::kWebAppUrl) == Decision::Allow)
        return true;
    // The navigation is cancelled whether or not the hand-over succeeds; a failure only adds the
    // log line.
    if (auto opened = open_external(*parsed); !opened)
        ORLUNE_LOG(Warn, kTarget, "Failed to open external URL {}: {}", parsed->href(),
                   opened.error());
    return false;
}

bool may_ask_for_credentials(std::string_view origin) {
    const auto parsed = url::Url::parse(origin);
    return parsed && is_internal_host(*parsed, config::kWebAppUrl);
}

Result<void> open_external(const url::Url& target) {
    return shell::open_for_page(target.href());
}

} // namespace orlune::navigation
