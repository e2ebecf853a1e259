// SPDX-License-Identifier: MIT
// Replacing a file's content so that readers see the old bytes or the new ones, never a mix.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace orlune::window_state {

/// Writes `bytes` to a new file beside `file`, flushes it to disk and renames it over `file`.
/// On any failure `file` is left as it was and the new file is removed.
Result<void> replace_file(const std::filesystem::path& file, std::string_view bytes);

} // namespace orlune::window_state
