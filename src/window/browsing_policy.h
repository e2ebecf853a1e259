// SPDX-License-Identifier: MIT
// Where the main window's browsing keys apply: in the web application only. The local screens
// (splash, offline, welcome) take none of them, except reload on the offline screen, which
// retries the connection as its "Try again" does; back and forward never lead out of the web
// application (into a local screen's history, or to an address the navigation policy refuses).
#pragma once

#include <string_view>

#include "base/url.h"
#include "shell/app.h"
#include "shell/browsing.h"

namespace orlune::window {

/// Whether `action` applies at `address` (for Back and Forward: the history entry it goes to):
/// true only for http(s) addresses of the web application's hosts (navigation::decide allows
/// them in place). Pure.
bool browsing_applies(shell::BrowsingAction action, const url::Url& address,
                      std::string_view web_app_url);

/// True for a reload of the offline screen: the retry instead.
bool is_offline_retry(shell::BrowsingAction action, const url::Url& address);

/// The main window's browsing options: the rule above, the offline screen's retry, the zoom
/// remembered in `zoom_file` (a bad or missing file: 100 %) and kept there after every change.
shell::BrowsingOptions main_window_browsing(const shell::AppHandle& app);

} // namespace orlune::window
