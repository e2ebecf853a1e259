// SPDX-License-Identifier: MIT
#include "src/permissions/permissions.h"

#include "base/log.h"
#include "base/url.h"
#include "config/shell_config.h"

namespace orlune::permissions {

namespace {

// Answers permission requests by comparing origins first and kinds second. main_window_permissions
// wraps decide_permission with the configured web address and the platform's system_asks, and logs
// refusals; notification_origins derives its entry from the same address. They share origin_of, so
// addresses and origins are reduced to one form before they are compared.
constexpr std::string_view kTarget = "orlune_desktop_lib::permissions";

/// The origin `text` (an origin or an address) stands for; "null" when it has none.
std::string origin_of(std::string_view text) {
    auto parsed = url::Url::parse(text);
    return parsed ? parsed->origin() : std::string("null");
}

} // namespace

// The platform's knowledge comes in through system_asks, so the result depends on the arguments
// alone.
shell::PermissionAnswer decide_permission(const shell::PermissionRequest& request,
                                          std::string_view web_app_url, SystemAsks system_asks) {
    using shell::PermissionAnswer;
    using shell::PermissionKind;
    const std::string app = origin_of(web_app_url);
    // Testing app for "null" is needed: an unparsable web_app_url and an unparsable request origin
    // both become "null" and would otherwise count as equal.
    if (app == "null" || origin_of(request.origin) != app)
        return PermissionAnswer::Deny;
    switch (request.kind) {
    case PermissionKind::Notifications:
    case PermissionKind::PersistentStorage:
        return PermissionAnswer::Allow;
    // Kinds not listed above, including ones added to the enum later, fall to the system_asks
    // test.
    default:
        break;
    }
    return system_asks(request.kind) ? PermissionAnswer::SystemQuestion : PermissionAnswer::Deny;
}

shell::PermissionHandler main_window_permissions() {
    return [](const shell::PermissionRequest& request) {
        const auto answer = decide_permission(request, config::kWebAppUrl, shell::system_asks);
        if (answer == shell::PermissionAnswer::Deny) {
            // Repeats the origin comparison only to choose the log text: a denial with equal
            // origins came from the kind, not from who asked.
            if (origin_of(request.origin) == origin_of(config::kWebAppUrl))
                ORLUNE_LOG(Debug, kTarget,
                           "{} request of the web application denied: no question of the system's "
                           "own for it",
                           shell::permission_kind_name(request.kind));
            else
                ORLUNE_LOG(Debug, kTarget, "{} request of {} denied",
                           shell::permission_kind_name(request.kind),
                           request.origin.empty() ? std::string_view("an unknown origin")
                                                  : std::string_view(request.origin));
        }
        return answer;
    };
}

std::vector<std::string> notification_origins() {
    return {origin_of(config::kWebAppUrl)};
}

} // namespace orlune::permissions
