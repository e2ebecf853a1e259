// SPDX-License-Identifier: MIT
#include "base/paths.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include <glib.h>

namespace orlune::paths {

namespace {

// The XDG Base Directory rule: a variable holding a relative path is invalid and ignored.
const char* absolute_env(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable fails the same test, as its first character is the terminator.
    return value && value[0] == '/' ? value : nullptr;
}

Result<std::filesystem::path> home_folder() {
    if (const char* home = absolute_env("HOME"))
        return std::filesystem::path(home);
    // Asked only when HOME gives no absolute path. The entry lies in storage that a later getpwuid
    // call may overwrite, so its folder is copied into a path at once.
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return std::filesystem::path(entry->pw_dir);
    return fail("no home folder: HOME is not set and the user database has none");
}

} // namespace

Result<std::filesystem::path> user_folder(UserFolder kind) {
    const char* variable = nullptr;
    const char* fallback = nullptr;
    // Each kind must set both names; a new one without a case would pass a null name to getenv.
    switch (kind) {
    case UserFolder::Config: variable = "XDG_CONFIG_HOME"; fallback = ".config"; break;
    case UserFolder::State: variable = "XDG_STATE_HOME"; fallback = ".local/state"; break;
    case UserFolder::Data: variable = "XDG_DATA_HOME"; fallback = ".local/share"; break;
    case UserFolder::Cache: variable = "XDG_CACHE_HOME"; fallback = ".cache"; break;
    }
    // The variable's folder is used as it is; only the fallback is joined to the home folder, as
    // in "/home/user/.cache".
    if (const char* value = absolute_env(variable))
        return std::filesystem::path(value);
    ORLUNE_TRY(auto home, home_folder());
    return home / fallback;
}

std::optional<std::filesystem::path> running_appimage() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    // Either variable may be unset: appimage_of takes null and returns none.
    return appimage_of(std::getenv("APPIMAGE"), std::getenv("APPDIR"), executable);
}

Result<std::filesystem::path> download_folder() {
    // GLib reads user-dirs.dirs once per process; an entry that is not an absolute path is unset.
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); folder && folder[0] == '/')
        return std::filesystem::path(folder);
    // Reached when GLib names no absolute download folder, so this can still fail for want of a
    // home folder.
    ORLUNE_TRY(auto home, home_folder());
    return home / "Downloads";
}

} // namespace orlune::paths
