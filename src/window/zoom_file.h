// SPDX-License-Identifier: MIT
// The main window's zoom, remembered between runs: ".zoom.json" in the program's configuration
// folder, `{"main":1.25}`, replaced atomically like the window-state file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orlune::window {

inline constexpr const char* kZoomFileName = ".zoom.json";

/// The zoom in `text`: a JSON object whose "main" member is a number within the zoom levels'
/// range (shell::is_valid_zoom). Other members are ignored. Anything else fails, saying why.
Result<double> parse_zoom(std::string_view text);
/// The one written form: `{"main":1.25}`.
std::string zoom_text(double zoom);

/// The zoom kept in `file`: 100 % when there is none; 100 % with one Warn line naming the file
/// and the fault when it cannot be read or is not a valid zoom file. The file is left as it is.
double load_zoom(const std::filesystem::path& file);
/// Writes `zoom` to `file` (its folder made when missing); on failure the old file stays.
Result<void> save_zoom(const std::filesystem::path& file, double zoom);

/// "<configuration folder>/<identifier>/.zoom.json" of this user.
Result<std::filesystem::path> zoom_file_path(std::string_view identifier);

} // namespace orlune::window
