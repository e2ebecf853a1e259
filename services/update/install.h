// SPDX-License-Identifier: MIT
// Installing a verified package: start the Windows installer and hand over, or, in an AppImage
// build on Linux, replace the image in place.
#pragma once

#include <filesystem>
#include <functional>
#include <span>

#include "base/result.h"
#include "services/update/client.h"
#include "services/update/installer.h"
#include "services/update/package.h"

namespace orlune::update {

/// What installation needs from the running application.
struct InstallHooks {
    /// Starts the installer; empty: `launch_installer` (ShellExecuteW).
    std::function<Result<void>(const InstallerCommand&)> launch;
    /// The clean-up that precedes an orderly exit.
    std::function<void()> run_exit_cleanup;
    /// Ends the process with the code.
    std::function<void(int)> exit_process;
    /// Where the installer folder is made; empty: the system's temporary folder.
    std::filesystem::path temp_root;
};

enum class InstallOutcome {
    HandedOver, ///< the installer started; exit clean-up ran and the exit was requested
    Relaunch,   ///< the image was replaced; the caller restarts the application
};

/// The installer command for a written package: NSIS runs itself, MSI runs through msiexec.
InstallerCommand installer_command(const PreparedInstaller& installer,
                                   const AvailableUpdate& update,
                                   const std::optional<std::string>& system_root);

/// Why the build described by `facts` cannot install an update itself, or none when it can:
/// Windows builds hand over to the installer they download; on Linux only an AppImage build
/// running as an AppImage replaces itself, and a package manager's build (.deb, .rpm) is
/// updated by that package manager. The update task asks this before it downloads anything.
std::optional<std::string> self_install_blocker(const BuildFacts& facts);

/// Installs `package` (already verified) for the build described by `facts`. On Windows the
/// installer is started first; only once it has started do the exit clean-up and the exit
/// run, so a failed start is an error and the program keeps running. On Linux only an
/// AppImage build running as an AppImage can update itself; any other build fails with
/// "this build cannot install updates: …".
Result<InstallOutcome> install_update(std::span<const char> package, const AvailableUpdate& update,
                                      const BuildFacts& facts, const InstallHooks& hooks);

} // namespace orlune::update
