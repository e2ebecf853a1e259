// SPDX-License-Identifier: MIT
// Where the program keeps its per-user files. Every module asks here; no other place decides a
// folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace orlune::paths {

/// The per-user folder kinds.
///
/// | kind   | Windows                  | Linux (XDG)                          |
/// |--------|--------------------------|--------------------------------------|
/// | Config | FOLDERID_RoamingAppData  | $XDG_CONFIG_HOME (~/.config)         |
/// | State  | FOLDERID_LocalAppData    | $XDG_STATE_HOME (~/.local/state)     |
/// | Data   | FOLDERID_LocalAppData    | $XDG_DATA_HOME (~/.local/share)      |
/// | Cache  | FOLDERID_LocalAppData    | $XDG_CACHE_HOME (~/.cache)           |
enum class UserFolder { Config, State, Data, Cache };

/// The base folder of `kind` for the current user. Fails when the platform gives none (no
/// home folder). The folder may not exist yet.
Result<std::filesystem::path> user_folder(UserFolder kind);

/// `user_folder(kind)` / `identifier`: the program's own folder of that kind.
Result<std::filesystem::path> app_folder(UserFolder kind, std::string_view identifier);

/// The folder of the log file: the State folder / identifier / "logs".
Result<std::filesystem::path> log_folder(std::string_view identifier);

/// The AppImage this process runs from: $APPIMAGE, trusted only when the running executable
/// lies inside the image's mount, $APPDIR (a variable inherited from another AppImage's
/// process names that program's image). None on Windows.
std::optional<std::filesystem::path> running_appimage();

/// The rule of `running_appimage`: `image` when both texts are set and `executable` lies inside
/// the folder `mount` (links resolved), else none.
std::optional<std::filesystem::path> appimage_of(const char* image, const char* mount,
                                                 const std::filesystem::path& executable);

/// The user's download folder: FOLDERID_Downloads on Windows; on Linux the XDG user directory
/// XDG_DOWNLOAD_DIR (user-dirs.dirs, read by GLib), or HOME/Downloads when none is set. It may
/// not exist yet.
Result<std::filesystem::path> download_folder();

} // namespace orlune::paths
