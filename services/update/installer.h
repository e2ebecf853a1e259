// SPDX-License-Identifier: MIT
// Windows installer command lines: the NSIS and MSI argument lists and how the running
// program's own arguments are escaped for each. Pure functions, testable anywhere.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/update/client.h"

namespace orlune::update {

/// A program to start and its arguments, joined by single spaces on its command line.
struct InstallerCommand {
    std::string program;
    std::vector<std::string> args;

    /// The arguments joined by single spaces.
    std::string joined_args() const;

    bool operator==(const InstallerCommand&) const = default;
};

/// One argument for the NSIS installer's /ARGS: quoted when empty or holding a space, tab or
/// "/", backslashes before a quote doubled plus one, trailing backslashes doubled when quoted.
std::string escape_nsis_argument(std::string_view argument);

/// One argument inside LAUNCHAPPARGS="…": empty gives four quotes, plain text stays, otherwise
/// quotes become four quotes and the value is wrapped in doubled quotes ("-k=a b" wraps only
/// the part after "=").
std::string escape_msi_argument(std::string_view argument);

/// The NSIS installer started directly: install-mode switches, "/UPDATE", "/ARGS", the
/// program's arguments (without its path) escaped, then the configured installer arguments.
InstallerCommand nsis_command(const std::filesystem::path& installer, InstallMode mode,
                              const std::vector<std::string>& process_args,
                              const std::vector<std::string>& installer_args);

/// msiexec with "/i" and the quoted package path, the install-mode switch, "/promptrestart",
/// the configured installer arguments, "AUTOLAUNCHAPP=True" and LAUNCHAPPARGS="…".
/// `system_root` is %SYSTEMROOT% when set (msiexec is then looked up in its System32).
InstallerCommand msi_command(const std::filesystem::path& package, InstallMode mode,
                             const std::vector<std::string>& process_args,
                             const std::vector<std::string>& installer_args,
                             const std::optional<std::string>& system_root);

/// The path as UTF-8 text.
std::string path_to_utf8(const std::filesystem::path& path);

} // namespace orlune::update
