// SPDX-License-Identifier: MIT
// Makes the system hand links of the program's schemes to this program, for this user, and
// finds the link a launch was started with.
//
// Linux: `$XDG_DATA_HOME/applications/{identifier}.desktop` names the program (its path quoted,
// then %u) and `x-scheme-handler/{scheme}` for every scheme, and is made the user's default
// handler of those types (GIO writes `mimeapps.list`). Written at every start, so a moved
// program points the schemes at itself again on its next start. The packaged program (the
// system's launcher of that name starts this very program file) makes its package's launcher
// the default handler instead, and removes a per-user copy that would shadow it. An AppImage
// registers its image only when `paths::running_appimage` vouches for it.
//
// Windows: the keys of `scheme_registry_values` under HKEY_CURRENT_USER, also written at every
// start without reading what is there first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orlune::deep_link_registration {

/// The link a launch was started with: its one argument after the program path, when that
/// parses as a URL of one of `schemes`. None for no argument, several, or another scheme.
std::optional<std::string> launch_link(std::span<const std::string> arguments,
                                       std::span<const std::string> schemes);

/// An RGBA image, rows top to bottom.
struct IconImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;
};

struct Registration {
    std::string identifier;           ///< names the launcher file
    std::string product_name;         ///< the launcher's Name
    std::vector<std::string> schemes; ///< handled schemes, in order
    IconImage icon;                   ///< written beside the launcher as its icon
    /// The program to start; empty: the running program (an AppImage's image, not the binary
    /// inside its mount). On Windows it goes through `registry_program_path`.
    std::string program_path;
};

/// What the launcher file says.
struct DesktopEntry {
    std::string name;
    std::string program_path;
    std::string icon_path; ///< empty: no Icon key
    std::vector<std::string> schemes;
    bool hidden = true; ///< NoDisplay: false when an installed launcher of the same id exists
};

/// The Exec value: the program path (`%` doubled), a space, then %u. A path with a character
/// the launcher format reserves (space, tab, newline, `"'\><~|&;$*?#()` and `` ` ``) is put in
/// double quotes, with `"`, `` ` ``, `$` and `\` escaped inside them; any other goes in bare.
/// Not yet escaped as a key-file string.
std::string exec_command(std::string_view program_path);

/// The launcher file's text, every value escaped as a key-file string.
std::string desktop_entry_text(const DesktopEntry& entry);

/// True when one of `data_folders` holds `applications/{identifier}.desktop` (a launcher
/// installed with the program, which must stay visible in menus).
bool installed_launcher_exists(std::string_view identifier,
                               std::span<const std::filesystem::path> data_folders);

/// One REG_SZ value of a scheme's registration on Windows.
struct RegistryValue {
    std::string key;  ///< path under HKEY_CURRENT_USER
    std::string name; ///< empty: the key's default value
    std::string data;

    bool operator==(const RegistryValue&) const = default;
};

/// The values that make Windows start `program_path` with a link of `scheme` as its one
/// argument, in the order they are written: `Software\Classes\{scheme}` (default
/// `URL:{identifier} protocol`, "URL Protocol" empty), its `DefaultIcon` (`{path},0`) and its
/// `shell\open\command` (`"{path}" "%1"`).
std::vector<RegistryValue> scheme_registry_values(std::string_view scheme,
                                                  std::string_view identifier,
                                                  std::string_view program_path);

/// The program path as the registry gets it: `reported` without its extended-length prefix
/// `\\?\` when the rest is an ordinary drive-letter path (under 261 UTF-16 units, no
/// reserved device name, no component ending in a space or a dot, no control or reserved
/// character); otherwise `reported` unchanged. Expects well-formed UTF-8.
std::string registry_program_path(std::string_view reported);

/// Registers every scheme of `registration` for this user. Stops at the first failure, with a
/// message naming what failed; what was written before stays written.
Result<void> register_schemes(const Registration& registration);

} // namespace orlune::deep_link_registration
