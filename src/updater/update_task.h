// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/notifications.h"
#include "src/updater/updater.h"

namespace orlune::updater {

/// Who asked for the check: the user through the tray, or a page's "check_for_updates".
enum class Trigger { Tray, Page };

/// Starts the update task on a background thread, unless one is running: then it logs "Update
/// check already running" and returns false. The tray and the "check_for_updates" command both
/// start the task here, so at most one package is ever held in memory or installed at a time.
bool start_update_task(const shell::AppHandle& app, Trigger trigger);

/// The update task itself: checks, downloads, verifies and installs a newer release through the
/// running application; its transfers stop when the program quits. `ended` runs once its work
/// is over, before its last log line. Worker thread.
void run_update_task(const shell::AppHandle& app, Trigger trigger, std::function<void()> ended = {});

/// The cause at the end of an error's chain ("…: Couldn't connect to server" → the last part),
/// which is what a user can act on; the log keeps the whole text.
std::string short_reason(std::string_view error);

/// What the user is told of `notice` in a task started by `trigger`: none where the task stays
/// silent (a page's check that finds nothing new or fails).
std::optional<shell::Notification> update_notification(const UpdateNotice& notice,
                                                        Trigger trigger, std::string_view product);

} // namespace orlune::updater
