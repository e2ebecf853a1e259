// SPDX-License-Identifier: MIT
// File names for downloads: what a page or server suggests, made safe to create in the user's
// download folder, and a name there that is not taken yet. Pure functions: no file system.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orlune::shell {

/// The name used when nothing usable is suggested.
inline constexpr std::string_view kFallbackDownloadName = "download";

/// Longest name `safe_download_name` returns, in bytes; leaves room for " (NNNN)" under the
/// 255-byte limit of common file systems.
inline constexpr std::size_t kMaxDownloadNameBytes = 240;

/// `suggested` made into one safe file name: ill-formed UTF-8 replaced, path separators and the
/// characters Windows refuses (< > : " | ? *) replaced by "_", control characters dropped,
/// leading dots and spaces and trailing dots and spaces removed, Windows device names (CON,
/// NUL, COM1, …) prefixed with "_", cut to kMaxDownloadNameBytes keeping the extension; an
/// empty result becomes kFallbackDownloadName.
std::string safe_download_name(std::string_view suggested);

/// Added to the name of a file that would act by being shown or opened (acts_when_shown): the
/// file is then plain text to the file manager, which opens it in an editor.
inline constexpr std::string_view kDefusedExtension = ".txt";

/// True for names of files that do something when their folder is merely shown or when they are
/// clicked, whatever they came from: Internet and shell shortcuts (.url, .lnk, .scf, .website),
/// Windows libraries, search connectors and settings links (.library-ms, .searchconnector-ms,
/// .settingcontent-ms), a folder's desktop.ini, and the Linux desktop entries and folder
/// settings (.desktop, .directory). Letter case does not matter.
bool acts_when_shown(std::string_view name);

/// The name a download is saved under.
struct DownloadName {
    std::string name;
    /// True when kDefusedExtension was added (the suggested name acts_when_shown).
    bool defused = false;
};

/// safe_download_name(suggested), and kDefusedExtension added when that name acts_when_shown:
/// "site.url" becomes "site.url.txt". Both shells save downloads under this name only.
DownloadName download_name(std::string_view suggested);

/// `name` if `taken(name)` is false, otherwise the first of "stem (1).ext", "stem (2).ext", …
/// that is free (the extension is the part from the last dot that is not the first character).
/// Fails after 9999 taken candidates.
Result<std::string> unique_download_name(std::string_view name,
                                         const std::function<bool(std::string_view)>& taken);

} // namespace orlune::shell
