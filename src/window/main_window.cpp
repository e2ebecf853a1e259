// SPDX-License-Identifier: MIT
#include "src/window/main_window.h"

#include <mutex>
#include <utility>

#include "base/log.h"
#include "config/shell_config.h"
#include "src/commands/commands.h"
#include "src/downloads/downloads.h"
#include "src/navigation/navigation.h"
#include "src/window/browsing_policy.h"
#include "src/permissions/permissions.h"

namespace orlune::window {

namespace {

// Creates the main window, points it at addresses and swaps it with the offline screen when the
// network fails. Start-up goes through create_main_window and links through navigate_main; both
// take their options from main_window_options and wrap their page-load hook to record whether the
// offline page is showing. A network failure stores the failed address and then queues the offline
// page. on_system_event reads the recorded flag to start a retry, and take_failed_address hands
// the stored address out once.
constexpr std::string_view kTarget = "orlune_desktop_lib::window";

// Where a successful retry goes back to: the web application's address whose load failed.
std::mutex g_failed_lock;
// Guarded by g_failed_lock. A later failure overwrites an earlier one, so just the newest address
// is kept.
std::optional<url::Url> g_failed_address;

// Whether the main window's page is the offline screen (main thread).
bool g_offline_shown = false;

/// `then` after noting whether the main window's new page is the offline screen.
shell::PageLoadHandler noting_the_offline_screen(shell::PageLoadHandler then) {
    // The flag changes when a load starts, not when it finishes, and before `then` runs, so `then`
    // sees the new page's state. An address that does not parse counts as not offline. An empty
    // `then` is allowed.
    return [then = std::move(then)](shell::PageLoadEvent event, std::string_view url) {
        if (event == shell::PageLoadEvent::Started) {
            const auto address = url::Url::parse(url);
            g_offline_shown = address && is_offline_screen(*address);
        }
        if (then)
            then(event, url);
    };
}

// Does nothing when the splash is already gone. Callers rely on that, since reveal_main_window
// comes here again after each finished load.
void close_splash_window(const shell::AppHandle& app) {
    if (const auto splash = app.window(kSplashLabel))
        (void)splash->close();
}

} // namespace

shell::WindowOptions main_window_options(const shell::AppHandle& app, std::string url) {
    shell::WindowOptions options;
    options.label = std::string(MainWindowSpec::label);
    options.url = std::move(url);
    options.title = std::string(MainWindowSpec::title);
    options.inner_size = MainWindowSpec::inner_size;
    options.min_inner_size = MainWindowSpec::min_inner_size;
    options.centered = MainWindowSpec::centered;
    options.init_scripts = {std::string(kDesktopMarkerScript)};
    // The hooks hold their own copy of the handle, because they run long after this function has
    // returned.
    options.on_navigation = [app](std::string_view target) {
        return navigation::allow_navigation(app, target);
    };
    options.on_load_failed = [app](std::string_view url, shell::LoadFailure failure) {
        return show_offline_screen_for(app, url, failure);
    };
    options.on_authentication = navigation::may_ask_for_credentials;
    options.on_download = downloads::main_window_downloads(app);
    options.browsing = main_window_browsing(app);
    options.on_permission = permissions::main_window_permissions();
    // A click on one of the web application's notifications brings its window back.
    options.on_notification_clicked = [app] { show_main_window(app); };
    return options;
}

void create_main_window(const shell::AppHandle& app, bool reachable,
                        const std::optional<url::Url>& link_address) {
    // The offline page is the starting value, so an unreachable web application and an entry
    // address that does not parse both end there, and the window still has a page to load.
    std::string initial(kOfflinePage);
    if (reachable && link_address) {
        // A link's address is used only when the web application is reachable; otherwise it is not
        // opened here and the offline screen comes first.
        initial = link_address->href();
    } else if (reachable) {
        const std::string entry = app_url("/login", config::kWebAppUrl);
        if (const auto parsed = url::Url::parse(entry))
            initial = parsed->href();
        else
            ORLUNE_LOG(Error, kTarget, "Invalid entry URL '{}': {}", entry, parsed.error());
    } else {
        ORLUNE_LOG(Info, kTarget, "Web app unreachable at startup; showing offline screen");
    }

    shell::WindowOptions options = main_window_options(app, std::move(initial));
    // Overrides the visible default of main_window_options. The window stays hidden until a page
    // load finishes and reveal_main_window shows it; without that hook it would stay hidden while
    // the splash remained.
    options.visible = false;
    options.on_page_load = noting_the_offline_screen([app](shell::PageLoadEvent event, std::string_view) {
        if (event == shell::PageLoadEvent::Finished)
            reveal_main_window(app);
    });
    if (auto created = app.create_window(std::move(options)); !created)
        ORLUNE_LOG(Error, kTarget, "Failed to create the main window: {}", created.error());
}

void navigate_main(const shell::AppHandle& app, const url::Url& url) {
    // An existing window is reused, and the splash is left alone: if the window is still the
    // hidden start-up one, its own page-load hook closes the splash.
    if (const auto main = app.window(kMainLabel)) {
        if (auto navigated = main->navigate(url.href()); !navigated)
            ORLUNE_LOG(Error, kTarget, "navigate_main: {}", navigated.error());
        // Each step runs whatever became of the one before.
        (void)main->unminimize();
        (void)main->show();
        (void)main->focus();
        return;
    }
    // A link that arrives while start-up is still probing creates the window here; the start-up
    // window then cannot be made (the label is taken), so this one closes the splash instead.
    shell::WindowOptions options = main_window_options(app, url.href());
    // This window is visible from the start, so its hook has just the splash to close and does not
    // take the focus again on later page loads.
    options.on_page_load = noting_the_offline_screen([app](shell::PageLoadEvent event, std::string_view) {
        if (event == shell::PageLoadEvent::Finished)
            close_splash_window(app);
    });
    if (auto created = app.create_window(std::move(options)); !created)
        ORLUNE_LOG(Error, kTarget, "navigate_main: failed to create window: {}", created.error());
}

void show_main_window(const shell::AppHandle& app) {
    if (const auto main = app.window(kMainLabel)) {
        (void)main->unminimize();
        (void)main->show();
        (void)main->focus();
    }
}

void reveal_main_window(const shell::AppHandle& app) {
    if (const auto main = app.window(kMainLabel)) {
        (void)main->show();
        (void)main->focus();
    }
    // Outside the test above, so the splash goes even when there is no main window to show.
    close_splash_window(app);
}

bool show_offline_screen_for(const shell::AppHandle& app, std::string_view url,
                             shell::LoadFailure failure) {
    // False leaves the failure to the engine; true, at the end, says that the offline screen takes
    // its place.
    if (failure != shell::LoadFailure::Network)
        return false;
    const auto address = url::Url::parse(url);
    // The same test as browsing_applies makes. A failed load of the offline page itself, or of a
    // foreign address, must not become the address that a retry returns to.
    if (!address || (address->scheme() != "http" && address->scheme() != "https") ||
        navigation::decide(*address, config::kWebAppUrl) != navigation::Decision::Allow)
        return false;
    {
        // The address is stored before the offline page is queued, so a retry started from that
        // page finds it. The block releases the lock before logging and queuing.
        std::lock_guard hold(g_failed_lock);
        g_failed_address = *address;
    }
    ORLUNE_LOG(Info, kTarget, "Web app unreachable at {}; showing offline screen", address->href());
    // Not from inside the engine's report of the failure: the offline screen loads after it.
    (void)app.run_on_main([app] {
        // Looked up when the queued task runs, since the window may have closed in the meantime.
        if (const auto main = app.window(kMainLabel))
            if (auto shown = main->navigate(kOfflinePage); !shown)
                ORLUNE_LOG(Error, kTarget, "cannot show the offline screen: {}", shown.error());
    });
    return true;
}

bool is_offline_screen(const url::Url& address) {
    // Both parts are needed: a web page could have the path "/offline.html" too, and other local
    // screens are local pages as well. The path must match exactly.
    return navigation::is_local_page(address) && address.pathname() == "/" + std::string(kOfflinePage);
}

void on_system_event(const shell::AppHandle& app, shell::SystemEvent event) {
    // Without this test, each network change or wake-up would start a retry while the web
    // application is in use.
    if (!g_offline_shown)
        return;
    ORLUNE_LOG(Info, kTarget, "{}: retrying the connection",
               event == shell::SystemEvent::NetworkChanged ? "the network changed" : "the machine woke up");
    commands::retry_connection(app, [] {});
}

std::optional<url::Url> take_failed_address() {
    // Reading and clearing happen under one lock, so two callers cannot both receive the same
    // address.
    std::lock_guard hold(g_failed_lock);
    return std::exchange(g_failed_address, std::nullopt);
}

void on_window_event(const shell::AppHandle& app, const shell::Window& window,
                     const shell::WindowEvent& event) {
    // Other windows' close requests, the splash's own included, pass through without effect.
    if (event.kind == shell::WindowEvent::Kind::CloseRequested && window.label() == kMainLabel)
        close_splash_window(app);
}

} // namespace orlune::window
