// SPDX-License-Identifier: MIT
#include "src/deep_link/deep_link.h"

#include <mutex>

#include <fmt/format.h>

#include "base/log.h"
#include "config/shell_config.h"
#include "services/deep_link/registration.h"
#include "services/update/self_update_policy.h"
#include "src/window/main_window.h"

namespace orlune::deep_link {

namespace {

// Maps links of the program's own scheme to web application addresses and shows them in the main
// window. Links among a launch's arguments are routed at once, while the link kept from the first
// launch waits in a locked slot until it is taken. Both paths meet in mapped_address, which maps,
// logs and parses the target. Registering the schemes with the system is a separate step that does
// not touch the slot.
constexpr std::string_view kTarget = "orlune_desktop_lib::deep_link";

// The link of the first launch: kept by the deep-link service as it starts, taken by start-up.
struct LaunchLink {
    std::mutex lock;
    std::optional<std::string> link;
};
// The local static is built once, on first use, even if several threads arrive together.
LaunchLink& launch_link_slot() {
    static LaunchLink slot;
    return slot;
}

} // namespace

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
    // Each pass cuts one segment off at the next slash. For "/a/b" it skips the empty piece,
    // appends "a" and leaves "b", which has no slash and is appended after the loop.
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

namespace {
// The address `link` maps to, parsed, with its log line; none for links that do not map.
std::optional<url::Url> mapped_address(const url::Url& link) {
    const auto target = link_target(link, config::kWebAppUrl);
    if (!target)
        return std::nullopt;
    // Logged before the parse, so a target that then fails to parse still leaves its line.
    ORLUNE_LOG(Info, kTarget, "deep link {} -> {}", link.href(), *target);
    auto parsed = url::Url::parse(*target);
    if (!parsed)
        return std::nullopt;
    return std::move(parsed).value();
}
} // namespace

void route_deep_link(const shell::AppHandle& app, const url::Url& link) {
    if (const auto address = mapped_address(link))
        window::navigate_main(app, *address);
}

void route_deep_link_args(const shell::AppHandle& app, std::span<const std::string> args) {
    for (const url::Url& link : links_in_args(args))
        route_deep_link(app, link);
}

void setup_deep_links(const shell::AppHandle& app) {
    const config::Icon icon = config::default_window_icon();
    const deep_link_registration::Registration registration{
        .identifier = app.config().identifier,
        .product_name = app.config().product_name,
        .schemes = app.config().deep_link.schemes,
        .icon = {.width = icon.width, .height = icon.height, .rgba = icon.rgba},
        .program_path = {},
    };
    // The per-machine package registers the schemes for every user (HKEY_LOCAL_MACHINE); its copy
    // writes nothing for one user, so that a user's own copy, whose registration comes first,
    // keeps the links, and removing the package leaves no user's registration behind.
    if (update::running_from_machine_install(app.config().product_name)) {
        ORLUNE_LOG(Info, kTarget, "deep link: the per-machine install's registration serves this program");
        return;
    }
    if (auto registered = deep_link_registration::register_schemes(registration); !registered)
        ORLUNE_LOG(Warn, kTarget, "deep link: could not register schemes: {}", registered.error());
    // Links of later launches arrive through the single-instance hand-over (on_second_instance),
    // and the link of this launch was kept for start-up: nothing else announces links here.
}

void keep_launch_link(std::string link) {
    LaunchLink& slot = launch_link_slot();
    std::lock_guard hold(slot.lock);
    // Replaces a link that was kept earlier and not yet taken.
    slot.link = std::move(link);
}

std::optional<url::Url> take_launch_target() {
    std::optional<std::string> link;
    {
        LaunchLink& slot = launch_link_slot();
        std::lock_guard hold(slot.lock);
        // Reading and emptying happen under one lock, so two callers cannot both get the link.
        // Parsing and logging follow once the lock is released, and a link that fails there is
        // spent all the same.
        link = std::exchange(slot.link, std::nullopt);
    }
    if (!link)
        return std::nullopt;
    const auto parsed = url::Url::parse(*link);
    if (!parsed)
        return std::nullopt;
    return mapped_address(*parsed);
}

} // namespace orlune::deep_link
