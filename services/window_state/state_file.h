// SPDX-License-Identifier: MIT
// The window-state file: reading it strictly, writing it in its one fixed form.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "services/window_state/saved_window.h"

namespace orlune::window_state {

/// Parses the file's text. Fails unless it is one JSON object of label -> record where every
/// record has all ten keys, each once, with a value of the right type inside its range (other
/// keys are skipped, whatever their value).
Result<SavedWindowTable> parse_table(std::string_view text);

/// The file's text: two-space indent, one key per line, fields in record order, no final
/// newline; "{}" for an empty table.
std::string serialize_table(const SavedWindowTable& table);

/// The table in `file`, or an empty table when the file is missing, unreadable or invalid.
/// Never changes the file.
SavedWindowTable load_table(const std::filesystem::path& file);

/// Writes the table to `file`, creating its folder and parents when missing. The old file is
/// replaced in one step: after a failure or a crash it is still whole.
Result<void> save_table(const std::filesystem::path& file, const SavedWindowTable& table);

/// "<configuration folder>/<identifier>/.window-state.json" of this user.
Result<std::filesystem::path> state_file_path(std::string_view identifier);

} // namespace orlune::window_state
