// SPDX-License-Identifier: MIT
// Downloads of the main window: what the web application exports goes to the user's download
// folder, and a notification says where; a download any other page starts is cancelled.
// Log lines carry the navigation target.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/notifications.h"

namespace orlune::downloads {

/// True when a page of the web application started the download:
///  - an http(s) address on an internal host (see navigation::is_internal_host) whose request
///    names no referring page, or an internal one;
///  - a blob: address made by such a page (its origin is part of the address);
///  - a data: address while the window shows such a page (a data: address carries no origin).
/// Everything else (other hosts, other schemes, unparsable addresses) is false.
bool started_by_web_app(std::string_view url, std::string_view referrer, std::string_view page_url,
                        std::string_view web_app_url);

/// `url` as it appears in log lines: at most 120 characters, then "…" (a data: address can be
/// megabytes long).
std::string loggable_url(std::string_view url);

/// The notification for a finished download: "{file name} saved to {folder name}", the folder
/// as its body; when `defused` (the harmless extension was added to a name that acts when
/// shown), a second body line says so and why.
shell::Notification saved_notification(const std::filesystem::path& file, bool defused = false);

/// The main window's download handlers: web application downloads go to the download folder,
/// with an info line when they start and one when they finish or fail, and a notification with
/// an "Open folder" action once saved; others are cancelled with a debug line.
shell::DownloadHandler main_window_downloads(const shell::AppHandle& app);

} // namespace orlune::downloads
