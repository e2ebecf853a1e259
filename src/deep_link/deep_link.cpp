// SPDX-License-Identifier: MIT
#include "src/deep_link/deep_link.h"

#include <fmt/format.h>

#include "base/log.h"
#include "config/shell_config.h"
#include "src/window/main_window.h"

namespace orlune::deep_link {

namespace {
constexpr std::string_view kTarget = "orlune_desktop_lib::deep_link";
}

std::optional<std::string> link_target(const url::Url& link, std::string_view web_app_url) {
    if (link.scheme() != kScheme)
        return std::nullopt;

    std::string path_and_query = "/";
    bool first = true;
    const auto append_segment = [&](std::string_view segment) {
        if (segment.empty())
            return;
        if (!first)
            path_and_query += '/';
        path_and_query += segment;
        first = false;
    };
    append_segment(link.hostname());
    std::string_view path = link.pathname();
    for (std::size_t slash; (slash = path.find('/')) != std::string_view::npos;) {
        append_segment(path.substr(0, slash));
        path.remove_prefix(slash + 1);
    }
    append_segment(path);

    if (const auto query = link.query()) {
        path_and_query += '?';
        path_and_query += *query;
    }
    return window::app_url(path_and_query, web_app_url);
}

std::vector<url::Url> links_in_args(std::span<const std::string> args) {
    const std::string prefix = fmt::format("{}://", kScheme);
    std::vector<url::Url> links;
    for (const std::string& argument : args) {
        if (!argument.starts_with(prefix))
            continue;
        if (auto link = url::Url::parse(argument))
            links.push_back(std::move(link).value());
    }
    return links;
}

void route_deep_link(const shell::AppHandle& app, const url::Url& link) {
    const auto target = link_target(link, config::kWebAppUrl);
    if (!target)
        return;
    ORLUNE_LOG(Info, kTarget, "deep link {} -> {}", link.href(), *target);
    if (const auto parsed = url::Url::parse(*target))
        window::navigate_main(app, *parsed);
}

void route_deep_link_args(const shell::AppHandle& app, std::span<const std::string> args) {
    for (const url::Url& link : links_in_args(args))
        route_deep_link(app, link);
}

} // namespace orlune::deep_link
