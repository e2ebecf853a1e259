// SPDX-License-Identifier: MIT
// What the update component needs from the operating system; one implementation per platform
// (platform_linux.cpp, platform_win32.cpp).
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "services/update/installer.h"

namespace orlune::update {

/// "windows" or "linux".
std::string_view current_os_name() noexcept;

/// The machine's architecture name: "x86_64", "aarch64", …
std::string current_arch_name();

/// The system's temporary folder.
Result<std::filesystem::path> temporary_root();

/// Makes a new folder "{prefix}XXXXXX" (six random characters) in `parent`, readable and
/// writable by the current user only.
Result<std::filesystem::path> make_private_folder(const std::filesystem::path& parent,
                                                  std::string_view prefix);

/// Starts a Windows installer through the shell's "open" verb. Fails with the system's reason
/// when it did not start (and on systems that cannot run one).
Result<void> launch_installer(const InstallerCommand& command);

/// The AppImage this process runs from ($APPIMAGE, when this executable lies inside $APPDIR).
std::optional<std::filesystem::path> running_appimage();

/// Replaces the file at `image` with `data` in one step (a new file beside it, same mode,
/// synced, then renamed over it), so a crash leaves either the old or the new image.
Result<void> replace_image(const std::filesystem::path& image, std::span<const char> data);

/// Replaces the running process with `image` started with `args` (program name first). Returns
/// only when that fails. Used to restart an AppImage build as its new image.
Result<void> exec_image(const std::filesystem::path& image, const std::vector<std::string>& args);

/// The environment variable's value, if set.
std::optional<std::string> environment_variable(const char* name);

} // namespace orlune::update
