// SPDX-License-Identifier: MIT
#include "src/app/app.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/startup_trace.h"
#include "config/access_policy.h"
#include "config/shell_config.h"
#include "pages/bundle.h"
#include "services/deep_link/registration.h"
#include "services/log/log_service.h"
#include "services/single_instance/instance_guard.h"
#include "services/update/self_update_policy.h"
#include "shell/services.h"
#include "src/commands/commands.h"
#include "src/deep_link/deep_link.h"
#include "src/app/main_loop_watch.h"
#include "src/network/network.h"
#include "src/permissions/permissions.h"
#include "src/spelling/spelling.h"
#include "src/tray/tray.h"
#include "src/window/main_window.h"

namespace orlune::app {

namespace {

constexpr std::string_view kTarget = "orlune_desktop_lib";
constexpr std::string_view kCheckForUpdates = "check_for_updates";
constexpr std::string_view kRetryConnection = "retry_connection";

std::vector<std::string>& stored_arguments() {
    static std::vector<std::string> arguments;
    return arguments;
}

// The local origin's files, from the page bundle built into the program.
std::optional<shell::LocalAsset> resolve_local_asset(std::string_view request_path) {
    auto found = pages::resolve_request(request_path);
    if (!found)
        return std::nullopt;
    return shell::LocalAsset{
        .key = std::move(found->key),
        .bytes = std::move(found->bytes),
        .csp_script_sources = {found->csp_script_sources.begin(), found->csp_script_sources.end()},
    };
}

// The logging service: every record, of every level, to standard output and the log file.
// A log file that cannot be opened stops the start.
shell::Service logging_service() {
    return {.name = "logging", .start = [](const shell::AppHandle& app) -> Result<shell::ServiceStart> {
                ORLUNE_TRY_VOID(log_service::start_logging(app.config().identifier,
                                                          app.config().product_name));
                return shell::ServiceStart{};
            }};
}

// The single-instance guard: a second launch hands its arguments to the running instance and
// ends with code 0 before any other service starts; the first keeps the guard until exit.
// Hand-overs are handled on the main thread, and the sender is answered once they have been.
shell::Service single_instance_service() {
    auto held = std::make_shared<std::unique_ptr<single_instance::InstanceGuard>>();
    return {
        .name = "single-instance",
        .start = [held](const shell::AppHandle& app) -> Result<shell::ServiceStart> {
            single_instance::GuardSettings settings{.identifier = app.config().identifier,
                                                    .arguments = launch_arguments()};
            auto receiver = [app](single_instance::Handoff handoff, single_instance::Answer answer) {
                // A guard whose hand-overs already arrive on the main thread (a window's message)
                // is answered when this returns: handled in place, unless the loop has ended.
                if (app.on_main_thread()) {
                    if (!app.quitting())
                        on_second_instance(app, handoff.arguments, handoff.working_directory);
                    answer.send();
                    return;
                }
                // Not posted (the loop has ended): the answer is dropped, the sender runs on.
                (void)app.run_on_main([app, handoff = std::move(handoff), answer] {
                    on_second_instance(app, handoff.arguments, handoff.working_directory);
                    answer.send();
                });
            };
            auto claimed = single_instance::InstanceGuard::claim(std::move(settings), receiver);
            if (!claimed) // no folder for the lock: this launch runs on as an instance of its own
                return shell::ServiceStart{};
            if (claimed->role == single_instance::GuardRole::HandedOver)
                return shell::ServiceStart{.end_process = true, .exit_code = 0};
            *held = std::move(claimed->guard);
            return shell::ServiceStart{};
        },
        .exit = [held](const shell::AppHandle&, int) { held->reset(); },
    };
}

// The deep-link service: keeps the link this launch was started with (its one argument, when
// that is a link of a configured scheme) for start-up, which shows it once it knows whether
// the web application is reachable.
shell::Service deep_link_service() {
    return {.name = "deep-link",
            .start = [](const shell::AppHandle& app) -> Result<shell::ServiceStart> {
                if (auto link = deep_link_registration::launch_link(launch_arguments(),
                                                                    app.config().deep_link.schemes))
                    deep_link::keep_launch_link(std::move(*link));
                return shell::ServiceStart{};
            }};
}

} // namespace

void stop_without_thread(const std::system_error& error) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", error.code().message().c_str());
    std::fflush(stdout);
    std::exit(101);
}

const std::vector<std::string>& launch_arguments() { return stored_arguments(); }

shell::Context make_context() {
    shell::Context context;
    const config::BuildSettings settings = config::compiled_settings();
    auto config = config::make_shell_config(settings);
    if (!config)
        throw std::runtime_error(config.error().message); // the context thread's failure
    context.config = std::move(config).value();
    context.access_policy = [](std::string_view operation, shell::OriginClass origin,
                               std::string_view window_label) {
        return config::is_granted(operation,
                                  origin == shell::OriginClass::Local ? config::PageOrigin::Local
                                                                      : config::PageOrigin::Remote,
                                  window_label);
    };
    context.policy_listing = config::is_listed;
    context.opener_scope = {config::kOpenerScope.begin(), config::kOpenerScope.end()};
    context.assets = resolve_local_asset;
    context.default_icon = config::default_window_icon();
    context.console_to_stdout = settings.test_instrumentation;
    context.sandbox_web_processes = true;
    context.page_background = std::string(pages::page_background_color());
    context.stopped_page = std::string(window::kStoppedPage);
    context.spell_checking_languages = spelling::languages_from_locale(spelling::locale_from_environment());
    context.notification_origins = permissions::notification_origins();
    context.fake_capture_devices = settings.test_instrumentation;
    // The main window's web process starts while the splash comes up and the probe runs; when
    // the answer comes, only the load remains (or nothing is used, when the answer is the
    // offline screen).
    context.start_up_window = shell::Context::StartUpWindow{std::string(window::kMainLabel),
                                                            std::string(config::kWebAppUrl)};
    return context;
}

Result<void> on_setup(const shell::AppHandle& app) {
    startup_trace::mark("setup");
    ORLUNE_LOG(Info, kTarget, "Starting {} ({}) -> {}", config::kProductName,
               config::kEnvironmentName, config::kWebAppUrl);
    // The program runs on without a tray icon.
    if (auto created = tray::create_tray(app); !created)
        ORLUNE_LOG(Error, kTarget, "Failed to initialize tray: {}", created.error());
    deep_link::setup_deep_links(app);
    if (config::compiled_settings().test_instrumentation)
        start_main_loop_watch(app);
    start_startup_thread(app);
    startup_trace::mark("setup-done");
    return {};
}

void start_startup_thread(const shell::AppHandle& app) {
    try {
        app.spawn([app] { startup_task(app); });
    } catch (const std::system_error& error) {
        // Without this thread no main window ever comes: the program stops here, with the
        // system's reason. It is not a failure of the setup step.
        stop_without_thread(error);
    }
}

bool dispatch_command(const shell::AppHandle& app, const shell::Invocation& call,
                      shell::Responder& responder) {
    if (call.name == kCheckForUpdates) {
        commands::check_for_updates(app);
        responder.resolve(nullptr);
        return true;
    }
    if (call.name == kRetryConnection) {
        auto pending = std::make_shared<shell::Responder>(std::move(responder));
        commands::retry_connection(app, [pending] { pending->resolve(nullptr); });
        return true;
    }
    return false;
}

void on_second_instance(const shell::AppHandle& app, std::span<const std::string> args,
                        std::string_view /*working_directory*/) {
    window::show_main_window(app);
    deep_link::route_deep_link_args(app, args);
}

void startup_task(shell::AppHandle app) {
    startup_trace::mark("probe-start");
    const bool reachable = network::is_reachable(config::kWebAppUrl);
    startup_trace::mark("probe-answered", reachable ? "reachable" : "unreachable");
    // Dropped without a word when the event loop is already gone.
    (void)app.run_on_main([app, reachable] {
        startup_trace::mark("main-window-task");
        // A link the program was started with opens instead of the login page. When a later
        // launch's link has already made the main window, that one stays and this is kept.
        std::optional<url::Url> entry;
        if (reachable && !app.window(window::kMainLabel))
            entry = deep_link::take_launch_target();
        window::create_main_window(app, reachable, entry);
    });
}

std::vector<shell::Service> service_list() {
    std::vector<shell::Service> services;
    services.push_back(single_instance_service());
    services.push_back(logging_service());
    services.push_back(shell::os_info_service());
    services.push_back(shell::opener_service({.intercept_links = true}));
    services.push_back(deep_link_service());
    services.push_back(shell::window_state_service());
    services.push_back(shell::process_service());
    services.push_back({.name = "main-window", .window_event = window::on_window_event,
                        .system_event = window::on_system_event});
    return services;
}

int run(std::vector<std::string> args) {
    // The per-machine copy gives way to the user's own copy of the program, when there is one
    // (Windows): that one is updated by the user and holds the user's link registration.
    if (update::start_users_own_copy(config::kProductName))
        return 0;
    if (config::compiled_settings().startup_trace) {
        startup_trace::enable();
        startup_trace::mark("main");
    }
    stored_arguments() = std::move(args);
    shell::AppBuilder builder;
    for (shell::Service& service : service_list())
        builder.service(std::move(service));
    builder.commands(dispatch_command);
    builder.setup(on_setup);
    return std::move(builder).run(make_context);
}

} // namespace orlune::app
