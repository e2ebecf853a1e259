// SPDX-License-Identifier: MIT
// The navigation policy of the main window: the web application and the local pages stay in
// the window; other sites, mail and telephone addresses go to the system's handlers.
#pragma once

#include <string_view>

#include "base/result.h"
#include "base/url.h"
#include "shell/app.h"

namespace orlune::navigation {

enum class Decision { Allow, OpenExternally };

/// True for addresses of the shell's own local pages (the page bundle's origin).
bool is_local_page(const url::Url& target) noexcept;

/// True when `target`'s host is the web application's (ASCII case-insensitive), or is
/// exactly "localhost" or "127.0.0.1". False when either URL has no host or `web_app_url`
/// does not parse. Ports and paths play no part.
bool is_internal_host(const url::Url& target, std::string_view web_app_url);

/// What to do with a top-level navigation to `target`: local pages, internal http(s) hosts and
/// schemes other than http, https, mailto and tel stay in place; the rest opens externally.
Decision decide(const url::Url& target, std::string_view web_app_url);

/// The main window's navigation handler: true lets the navigation proceed in place; false
/// cancels it after handing the address to the system (a warning is logged when the system
/// cannot open it). Unparsable addresses are cancelled. Main thread.
bool allow_navigation(const shell::AppHandle& app, std::string_view target);

/// Whether the engine may ask the user for credentials on behalf of the server at `origin`:
/// only for internal hosts (is_internal_host); any other server's request is cancelled.
bool may_ask_for_credentials(std::string_view origin);

/// Opens `target` with the system's default handler for it, as an address the page led to
/// (shell::open_for_page: a gesture decides, mail addresses lose unknown fields, and what is
/// refused is one Debug line). Main thread.
Result<void> open_external(const url::Url& target);

} // namespace orlune::navigation
