// SPDX-License-Identifier: MIT
#include "src/lib/lib.h"

#include <memory>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "config/access_policy.h"
#include "config/shell_config.h"
#include "pages/bundle.h"
#include "services/log/log_service.h"
#include "shell/services.h"
#include "src/commands/commands.h"
#include "src/lib/main_loop_watch.h"
#include "src/network/network.h"
#include "src/window/main_window.h"

namespace orlune::app {

namespace {

// Assembles the program and connects the shell's callbacks to the other modules. `run` stores the
// arguments, registers the services, the command dispatcher and the setup hook, then enters the
// shell with make_context as the source of its configuration. Once the shell calls on_setup, a
// detached thread runs startup_task, which probes the web application and posts the creation of
// the main window back to the main thread. Commands from pages arrive separately, through
// dispatch_command.
constexpr std::string_view kTarget = "orlune_desktop_lib";
constexpr std::string_view kCheckForUpdates = "check_for_updates";
constexpr std::string_view kRetryConnection = "retry_connection";

// A function-local static is built on first use and lives until the process ends, so the reference
// launch_arguments gives out stays valid. No lock guards it: `run` writes it once, before the
// shell starts.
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
                ORLUNE_TRY_VOID(log_output::start_logging(app.config().identifier,
                                                          app.config().product_name));
                return shell::ServiceStart{};
            }};
}

} // namespace

const std::vector<std::string>& launch_arguments() { return stored_arguments(); }

shell::Context make_context() {
    shell::Context context;
    const config::BuildSettings settings = config::compiled_settings();
    auto config = config::make_shell_config(settings);
    // The return type has no room for an error, so a bad configuration leaves as an exception.
    if (!config)
        throw std::runtime_error(config.error().message); // the context thread's failure
    context.config = std::move(config).value();
    context.access_policy = [](std::string_view operation, shell::OriginClass origin,
                               std::string_view window_label) {
        // Anything other than the local origin is treated as remote, so an origin class added
        // later would get the remote rules until it is mapped here.
        return config::is_granted(operation,
                                  origin == shell::OriginClass::Local ? config::PageOrigin::Local
                                                                      : config::PageOrigin::Remote,
                                  window_label);
    };
    context.opener_scope = {config::kOpenerScope.begin(), config::kOpenerScope.end()};
    context.assets = resolve_local_asset;
    context.default_icon = config::default_window_icon();
    context.console_to_stdout = settings.test_instrumentation;
    context.page_background = std::string(pages::page_background_color());
    return context;
}

Result<void> on_setup(const shell::AppHandle& app) {
    ORLUNE_LOG(Info, kTarget, "Starting {} ({}) -> {}", config::kProductName,
               config::kEnvironmentName, config::kWebAppUrl);
    if (config::compiled_settings().test_instrumentation)
        start_main_loop_watch(app);
    try {
        // std::thread copies the handle, so the detached thread does not depend on the caller's
        // reference. Its constructor throws when the system has no thread to give; the catch turns
        // that into a failed setup result.
        std::thread(startup_task, app).detach();
    } catch (const std::system_error& error) {
        return fail("could not start the start-up thread: {}", error.what());
    }
    return {};
}

bool dispatch_command(const shell::AppHandle& app, const shell::Invocation& call,
                      shell::Responder& responder) {
    if (call.name == kCheckForUpdates) {
        commands::check_for_updates(app);
        responder.resolve(nullptr);
        return true;
    }
    if (call.name == kRetryConnection) {
        // The answer is due only when the probe ends, after this function has returned, so the
        // responder is moved out of the caller's reference. The shared pointer keeps it alive and
        // makes the lambda copyable, as std::function requires.
        auto pending = std::make_shared<shell::Responder>(std::move(responder));
        commands::retry_connection(app, [pending] { pending->resolve(nullptr); });
        return true;
    }
    // False tells the caller that the name is not one of ours; the responder is then untouched.
    return false;
}

void startup_task(shell::AppHandle app) {
    // The probe blocks, which is why it runs on this thread. The window is created whatever the
    // outcome; `reachable` is only handed on to it.
    const bool reachable = network::is_reachable(config::kWebAppUrl);
    // Dropped without a word when the event loop is already gone.
    (void)app.run_on_main([app, reachable] { window::create_main_window(app, reachable); });
}

std::vector<shell::Service> service_list() {
    std::vector<shell::Service> services;
    // Logging comes first, so a log file that cannot be opened stops the start before the other
    // services run.
    services.push_back(logging_service());
    services.push_back(shell::os_info_service());
    services.push_back(shell::opener_service({.intercept_links = true}));
    services.push_back(shell::window_state_service());
    services.push_back(shell::process_service());
    return services;
}

int run(std::vector<std::string> args) {
    stored_arguments() = std::move(args);
    shell::AppBuilder builder;
    for (shell::Service& service : service_list())
        builder.service(std::move(service));
    builder.commands(dispatch_command);
    builder.setup(on_setup);
    // make_context is passed uncalled: the shell decides when and on which thread to build the
    // context.
    return std::move(builder).run(make_context);
}

} // namespace orlune::app
