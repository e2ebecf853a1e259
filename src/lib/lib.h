// SPDX-License-Identifier: MIT
// The program's spine: assembly, the setup step, the command dispatcher and the start-up task.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "shell/app.h"

namespace orlune::app {

/// The program: assembles the application from its services, builds the generated context and
/// runs the event loop until the process ends. `args` are the launch's arguments, program path
/// first. Returns the exit code.
int run(std::vector<std::string> args);

/// The services `run` registers, in the order the shell starts them: logging, OS information,
/// the opener (with its link interception), window state and process control.
std::vector<shell::Service> service_list();

/// The arguments of this launch, program path first, as `run` received them.
const std::vector<std::string>& launch_arguments();

/// The generated context: configuration, access policy, page bundle and default icon.
shell::Context make_context();

/// Runs once when the event loop is ready: the start line, then the start-up thread.
Result<void> on_setup(const shell::AppHandle& app);

/// The program's two commands, "check_for_updates" and "retry_connection"; false for any other
/// name. Arguments sent by pages are not read; both answer null.
bool dispatch_command(const shell::AppHandle& app, const shell::Invocation& call,
                      shell::Responder& responder);

/// The start-up thread: probes the web application, then creates the main window on the main
/// thread.
void startup_task(shell::AppHandle app);

} // namespace orlune::app
