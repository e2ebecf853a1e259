// SPDX-License-Identifier: MIT
// The log folder and file are the user's alone: page errors and addresses end up in them.
#pragma once

#include <cstdio>
#include <filesystem>

#include "base/result.h"

namespace orlune::log_service {

/// Makes `folder` with its missing parents; `folder` itself is left open to its owner only
/// (mode 0700; an owner-only access list on Windows), also when it already existed. Fails
/// naming the folder.
Result<void> make_private_folder(const std::filesystem::path& folder);

/// Opens `path` for appending, creating it readable and writable by its owner only (an
/// existing file is narrowed to that too). Not inherited by child processes. Null on failure,
/// with errno set.
std::FILE* open_private_for_append(const std::filesystem::path& path);

} // namespace orlune::log_service
