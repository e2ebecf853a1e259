// SPDX-License-Identifier: MIT
// The program's spine: assembly, the setup step, the command dispatcher and the start-up task.
#pragma once

#include <span>
#include <string>
#include <system_error>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/app.h"

namespace orlune::app {

/// The program: assembles the application from its services, builds the generated context and
/// runs the event loop until the process ends. `args` are the launch's arguments, program path
/// first. Returns the exit code.
int run(std::vector<std::string> args);

/// The services `run` registers, in the order the shell starts them: the single-instance guard,
/// logging, OS information, the opener (with its link interception), deep links, window state
/// and process control.
std::vector<shell::Service> service_list();

/// The arguments of this launch, program path first, as `run` received them.
const std::vector<std::string>& launch_arguments();

/// The generated context: configuration, access policy, page bundle and default icon.
shell::Context make_context();

/// Runs once when the event loop is ready: the start line, the tray (a failure is logged and
/// the program runs on without it), the deep-link registration, then the start-up thread.
/// Always succeeds: a start-up thread the system cannot create stops the program
/// (stop_without_thread).
Result<void> on_setup(const shell::AppHandle& app);

/// Starts the start-up thread (startup_task); one the system cannot create stops the program
/// (stop_without_thread).
void start_startup_thread(const shell::AppHandle& app);

/// Ends the process with status 101 after writing "failed to spawn thread: " and the system's
/// reason to standard error.
[[noreturn]] void stop_without_thread(const std::system_error& error);

/// The program's two commands, "check_for_updates" and "retry_connection"; false for any other
/// name. Arguments sent by pages are not read; both answer null.
bool dispatch_command(const shell::AppHandle& app, const shell::Invocation& call,
                      shell::Responder& responder);

/// A later launch's hand-over, on the main thread: shows the main window, then routes the
/// `orlune://` links among `args` (program path first). The working directory is not used.
void on_second_instance(const shell::AppHandle& app, std::span<const std::string> args,
                        std::string_view working_directory);

/// The start-up thread: probes the web application, then creates the main window on the main
/// thread.
void startup_task(shell::AppHandle app);

} // namespace orlune::app
