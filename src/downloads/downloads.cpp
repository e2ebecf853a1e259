// SPDX-License-Identifier: MIT
#include "src/downloads/downloads.h"

#include "base/log.h"
#include "base/paths.h"
#include "base/url.h"
#include "config/shell_config.h"
#include "shell/download_names.h"
#include "shell/opener.h"
#include "src/navigation/navigation.h"

namespace orlune::downloads {

namespace {

// Decides whether a download begun in the main window may go ahead, and reports what becomes of
// it. The shell is given two callbacks: `decide` asks started_by_web_app about the request's
// addresses and then looks up the download folder, while `on_event` logs each stage and, for a
// finished file, shows a notification. Every accepted scheme ends in the same host test,
// is_web_app_address, which leaves the meaning of "internal" to the navigation module. Nothing is
// remembered between callbacks: each works from the request or event it receives.
constexpr std::string_view kTarget = "orlune_desktop_lib::navigation";
constexpr std::size_t kLoggedUrlLength = 120;

/// True for an http(s) address on an internal host.
bool is_web_app_address(std::string_view text, std::string_view web_app_url) {
    const auto parsed = url::Url::parse(text);
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https"))
        return false;
    return navigation::is_internal_host(*parsed, web_app_url);
}

} // namespace

bool started_by_web_app(std::string_view address, std::string_view referrer,
                        std::string_view page_url, std::string_view web_app_url) {
    const auto parsed = url::Url::parse(address);
    if (!parsed)
        return false;
    const std::string_view scheme = parsed->scheme();
    // Both ends must pass: an internal address requested from an outside page is refused. An empty
    // referrer counts as no objection, so the address alone then decides.
    if (scheme == "http" || scheme == "https")
        return is_web_app_address(address, web_app_url) &&
               (referrer.empty() || is_web_app_address(referrer, web_app_url));
    if (scheme == "blob") // blob:<origin of the page that made it>/<id>
        return is_web_app_address(parsed->pathname(), web_app_url);
    if (scheme == "data")
        return is_web_app_address(page_url, web_app_url);
    return false;
}

std::string loggable_url(std::string_view url) {
    if (url.size() <= kLoggedUrlLength)
        return std::string(url);
    // The limit counts bytes, and the text is longer than it here, so `url[end]` is in range. If a
    // three-byte character starts at index 119, index 120 holds a continuation byte; `end` steps
    // back to 119 and the whole character is left out.
    std::size_t end = kLoggedUrlLength; // not inside a UTF-8 sequence
    while (end > 0 && (static_cast<unsigned char>(url[end]) & 0xc0) == 0x80)
        --end;
    return std::string(url.substr(0, end)) + "…";
}

shell::Notification saved_notification(const std::filesystem::path& file, bool defused) {
    const std::filesystem::path folder = file.parent_path();
    std::string body = folder.string();
    if (defused)
        body += fmt::format("\n\"{}\" was added to the name: a file of this kind can run something "
                            "as soon as its folder is shown or it is clicked.",
                            shell::kDefusedExtension);
    // The action stays empty because opening the folder is added by main_window_downloads.
    return shell::Notification{
        .title =
            fmt::format("{} saved to {}", file.filename().string(), folder.filename().string()),
        .body = std::move(body),
        .action = std::nullopt,
    };
}

shell::DownloadHandler main_window_downloads(const shell::AppHandle& app) {
    shell::DownloadHandler handler;
    handler.decide =
        [](const shell::DownloadRequest& request) -> std::optional<std::filesystem::path> {
        if (!started_by_web_app(request.url, request.referrer, request.page_url,
                                config::kWebAppUrl)) {
            ORLUNE_LOG(Debug, kTarget,
                       "Download of {} cancelled: not started by the web application",
                       loggable_url(request.url));
            // An empty answer cancels the download; a path names the folder to save into.
            return std::nullopt;
        }
        auto folder = paths::download_folder();
        if (!folder) {
            ORLUNE_LOG(Warn, kTarget, "Download of {} cancelled: no download folder: {}",
                       loggable_url(request.url), folder.error());
            return std::nullopt;
        }
        return std::move(folder).value();
    };
    // The handle is captured by value, since the handler outlives this call and its reference
    // parameter.
    handler.on_event = [app](const shell::DownloadEvent& event) {
        switch (event.stage) {
        case shell::DownloadStage::Started:
            ORLUNE_LOG(Info, kTarget, "Download started: {} -> {}", loggable_url(event.url),
                       event.path.string());
            break;
        case shell::DownloadStage::Failed:
            ORLUNE_LOG(Info, kTarget, "Download failed: {}: {}", loggable_url(event.url),
                       event.error);
            break;
        case shell::DownloadStage::Finished: {
            ORLUNE_LOG(Info, kTarget, "Download finished: {} -> {}", loggable_url(event.url),
                       event.path.string());
            // stem() drops only the last extension, the added one, so the line shows the original
            // name, its own extension included.
            if (event.defused)
                ORLUNE_LOG(Info, kTarget, "Download saved with \"{}\" added: {} acts when shown",
                           shell::kDefusedExtension, event.path.stem().string());
            shell::Notification notification = saved_notification(event.path, event.defused);
            const std::filesystem::path folder = event.path.parent_path();
            // The folder is captured by copy: the button may be pressed long after `event` is
            // gone. A folder that cannot be opened leaves only a warning in the log.
            notification.action = shell::NotificationAction{
                .label = "Open folder",
                .invoked =
                    [folder] {
                        const std::string address = shell::file_url(folder);
                        if (auto opened = shell::open_with_default_handler(address); !opened)
                            ORLUNE_LOG(Warn, kTarget, "Failed to open external URL {}: {}", address,
                                       opened.error());
                    },
            };
            shell::notify(app, std::move(notification));
            break;
        }
        }
    };
    return handler;
}

} // namespace orlune::downloads
