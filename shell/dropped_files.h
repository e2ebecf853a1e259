// SPDX-License-Identifier: MIT
// Files dropped onto a page from another program, for engines that give the page no File objects
// for them (only a text/uri-list type whose file: addresses they hide from scripts). The window
// keeps the local paths of the latest drag that came from outside the program; the drop guard's
// own world asks for the files of a real drop and gets those, with their bytes, so that it can
// give the page's drop zone the same drop with real files. Nothing here calls a toolkit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orlune::shell {

/// The local paths named by a text/uri-list (RFC 2483: one address a line, "#" comments):
/// file: addresses with no host or "localhost", percent-decoded. Other addresses are skipped.
std::vector<std::string> local_paths_of_uri_list(std::string_view uri_list);

/// The most bytes one drop hands to a page, all its files together: a larger drop gives the
/// page only the files that fit, in their order.
inline constexpr std::uint64_t kMaxDroppedBytes = 256ull * 1024 * 1024;

/// The standard base64 of `bytes`, padded.
std::string base64(std::string_view bytes);

/// What the page gets for a drop of `paths`: for each that is a regular file that can be read,
/// in order and within kMaxDroppedBytes, {"name", "type" (from `media_type`, "" when unknown),
/// "size", "lastModified" (ms since the epoch), "data" (base64)}. Folders and anything else
/// are left out, with a log line.
nlohmann::json dropped_files(const std::vector<std::string>& paths,
                             const std::function<std::string(const std::string& path)>& media_type);

/// The file name patterns of the extensions in an <input type=file> accept list (".csv,
/// image/*, .TSV" -> "*.[cC][sS][vV]", "*.[tT][sS][vV]"), matching either letter case. Media
/// types and entries that are not plain extensions are left out.
std::vector<std::string> accept_extension_patterns(std::string_view accept);

} // namespace orlune::shell
