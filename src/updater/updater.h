// SPDX-License-Identifier: MIT
// The update task: check the release manifest, download and verify a newer release, install
// it. Every outcome ends in a log line under orlune_desktop_lib::updater.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "config/shell_config.h"
#include "services/update/client.h"
#include "services/update/installer.h"
#include "services/update/self_update_policy.h"

namespace orlune::updater {

/// What the task has to tell the user on the way; the host turns it into a notification.
struct UpdateNotice {
    enum class Kind {
        UpToDate,      ///< the check found nothing newer
        CheckFailed,   ///< the check itself failed: `reason`
        Updating,      ///< release `version` was found and is being downloaded
        Available,     ///< release `version` exists but this build cannot install it: `reason`
        InstallFailed, ///< release `version` could not be downloaded, verified or installed: `reason`
        Reopening,     ///< the program is about to exit for the installer or relaunch
        Managed,       ///< self-update is off on this machine (nothing was checked): `reason`
    };
    Kind kind = Kind::UpToDate;
    std::string version;
    std::string reason;
};

/// What the update task needs from the running application. The shell's AppHandle fills it.
struct UpdateHost {
    std::function<void()> run_exit_cleanup; ///< the clean-up of an orderly exit
    std::function<void(int)> exit_process;  ///< ends the process with the code
    std::function<void()> restart;          ///< restarts the application (AppImage update)
    std::function<bool()> cancelled;        ///< true once the program is quitting
    /// Called once the task's work is over, just before its last log line ("No update
    /// available" or the warn line), so that a request after that line may start a new task.
    std::function<void()> ended;
    /// Hears every notice of the task, on its thread; empty: nobody is told.
    std::function<void(const UpdateNotice&)> notice;
    std::vector<std::string> args;          ///< the process arguments, program path first
    /// Starts a Windows installer; empty: the system's (ShellExecuteW).
    std::function<Result<void>(const update::InstallerCommand&)> launch_installer;
    /// Where installer folders are made; empty: the system's temporary folder.
    std::filesystem::path temp_root;
    /// The machine's policy and install facts; empty: the system's (self_update_policy_facts).
    std::function<update::SelfUpdatePolicyFacts()> policy_facts;
};

/// The updater section of the configuration as the update client takes it.
update::UpdaterSettings updater_settings(const config::ShellConfig& config);

/// The facts of this build: version, product name, OS, architecture, installer kind, args.
update::BuildFacts build_facts(const config::ShellConfig& config, std::vector<std::string> args);

/// The task run by the tray item and the "check_for_updates" command, on a worker thread.
/// Where the machine turns self-update off it asks nobody and logs "Self-update is off: …".
/// Returns after logging "No update available" or the one warn line of a failure; after an
/// installer has started it asks the host to exit, after an AppImage update to restart.
void check_and_install_update(const UpdateHost& host, const config::ShellConfig& config);

/// The same task with the settings and facts given (tests, other builds).
void check_and_install_update(const UpdateHost& host, update::UpdaterSettings settings,
                              update::BuildFacts facts);

} // namespace orlune::updater
