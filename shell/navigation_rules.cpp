// SPDX-License-Identifier: MIT
#include "shell/navigation_rules.h"

#include "base/log.h"
#include "shell/opener.h"

namespace orlune::shell {

namespace {

constexpr std::string_view kTarget = "orlune_shell::navigation";

} // namespace

NavigationVerdict decide_navigation(const NavigationStart& start, bool allowed) noexcept {
    NavigationVerdict verdict;
    if (!allowed) return verdict;
    if (is_system_scheme_address(start.url)) {
        const bool by_user = start.user_initiated && !start.redirected;
        verdict.outcome = by_user ? NavigationOutcome::OpenExternal : NavigationOutcome::Cancel;
        return verdict;
    }
    verdict.outcome = NavigationOutcome::Proceed;
    verdict.report_started = !start.redirected;
    return verdict;
}

bool new_window_opens_externally(std::string_view url) noexcept {
    static const OpenerScope kSchemes = {"http://*", "https://*", "mailto:*", "tel:*"};
    return opener_scope_allows(kSchemes, url);
}

void open_new_window_request(std::string_view url) {
    if (!new_window_opens_externally(url)) {
        ORLUNE_LOG(Debug, kTarget, "new-window request for {} dropped", url);
        return;
    }
    if (auto opened = open_with_default_handler(url); !opened)
        ORLUNE_LOG(Warn, kTarget, "Failed to open external URL {}: {}", url, opened.error().message);
}

} // namespace orlune::shell
