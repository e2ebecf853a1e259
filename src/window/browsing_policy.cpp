// SPDX-License-Identifier: MIT
#include "src/window/browsing_policy.h"

#include <memory>

#include "base/log.h"
#include "config/shell_config.h"
#include "src/commands/commands.h"
#include "src/navigation/navigation.h"
#include "src/window/main_window.h"
#include "src/window/zoom_file.h"

namespace orlune::window {

namespace {
// Decides which browsing keys work in the main window and carries the zoom from one run to the
// next. main_window_browsing bundles both jobs into callbacks for the shell: one parses the
// address and tries the offline retry before the web application rule, the other saves each new
// zoom. The zoom file's path is worked out once, at set-up, and shared with the saving callback.
constexpr std::string_view kTarget = "orlune_desktop_lib::window";
}

bool browsing_applies(shell::BrowsingAction, const url::Url& address,
                      std::string_view web_app_url) {
    // Other schemes are refused before navigation::decide is asked, so its answer for them has no
    // effect here.
    const std::string_view scheme = address.scheme();
    if (scheme != "http" && scheme != "https")
        return false;
    return navigation::decide(address, web_app_url) == navigation::Decision::Allow;
}

bool is_offline_retry(shell::BrowsingAction action, const url::Url& address) {
    const bool reload = action == shell::BrowsingAction::Reload ||
                        action == shell::BrowsingAction::ReloadBypassingCache;
    return reload && is_offline_screen(address);
}

shell::BrowsingOptions main_window_browsing(const shell::AppHandle& app) {
    shell::BrowsingOptions options;
    // Filled below only when a folder is found. The saving callback holds the same pointer, so the
    // path outlives this call; an empty path means there is nowhere to save.
    auto file = std::make_shared<std::filesystem::path>();
    if (auto path = zoom_file_path(app.config().identifier)) {
        *file = std::move(*path);
        options.zoom = load_zoom(*file);
    } else {
        ORLUNE_LOG(Warn, kTarget, "no place for the zoom file: {}", path.error());
    }
    options.allow = [app](shell::BrowsingAction action, std::string_view address) {
        const auto parsed = url::Url::parse(address);
        if (!parsed)
            return false;
        // Tested before the general rule, which has no notion of a retry. False is returned after
        // starting it, so the key does not reload the offline page as well.
        if (is_offline_retry(action, *parsed)) {
            ORLUNE_LOG(Info, kTarget, "reload on the offline screen: retrying the connection");
            commands::retry_connection(app, [] {});
            return false;
        }
        return browsing_applies(action, *parsed, config::kWebAppUrl);
    };
    options.zoom_changed = [file](double zoom) {
        if (file->empty())
            return;
        if (auto saved = save_zoom(*file, zoom); !saved)
            ORLUNE_LOG(Warn, kTarget, "cannot keep the zoom in {}: {}", file->string(),
                       saved.error());
    };
    return options;
}

} // namespace orlune::window
