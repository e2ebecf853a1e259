// SPDX-License-Identifier: MIT
// Deep links: `orlune` URLs mapped to addresses of the web application.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"
#include "shell/app.h"

namespace orlune::deep_link {

/// The program's own URL scheme.
inline constexpr std::string_view kScheme = "orlune";

/// The address under `web_app_url` that `link` maps to: the link's host and non-empty path
/// segments become the path, its query (even an empty one) is kept, and its fragment, user
/// name, password and port are dropped. None when the link's scheme is not "orlune".
std::optional<std::string> link_target(const url::Url& link, std::string_view web_app_url);

/// The arguments that start with "orlune://" (case-sensitive) and parse as URLs, in order.
std::vector<url::Url> links_in_args(std::span<const std::string> args);

/// Shows the address `link` maps to in the main window, logging "deep link {} -> {}". Links of
/// other schemes, and targets that do not parse, are dropped silently.
void route_deep_link(const shell::AppHandle& app, const url::Url& link);

/// Routes every "orlune://" link among a launch's arguments (program path included), in order.
void route_deep_link_args(const shell::AppHandle& app, std::span<const std::string> args);

/// Makes the system hand `orlune` links to this program for this user (at every start, so a
/// moved program points them at itself again). A failure is logged as a warning
/// "deep link: could not register schemes: {}"; start-up goes on. The per-machine package's
/// copy on Windows registers nothing: the package did, for every user. Main thread.
void setup_deep_links(const shell::AppHandle& app);

/// Keeps the link this launch was started with until start-up knows what the main window shows.
void keep_launch_link(std::string link);

/// The address the kept launch link maps to, logged as "deep link {} -> {}". Given once, then
/// forgotten; none when no link was kept or its target does not parse. Any thread.
std::optional<url::Url> take_launch_target();

} // namespace orlune::deep_link
