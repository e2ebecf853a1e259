// SPDX-License-Identifier: MIT
// The shell's local origin: pages the program carries inside itself, served at
// `config::kLocalOrigin` over the shell's own scheme. The program supplies the lookup (with its
// fallbacks); the shell picks the MIME type and the headers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlune::shell {

/// One file of the local origin, as the program's resolver found it.
struct LocalAsset {
    std::string key;                             ///< the key it was found under, e.g. "/splash.html"
    std::vector<std::uint8_t> bytes;             ///< the whole file
    std::vector<std::string> csp_script_sources; ///< e.g. "'sha256-…'", added to script-src
};

/// Looks up a request path ("/assets/x.js", still percent-encoded, no query); nothing = not
/// found. Called on the main thread.
using AssetResolver = std::function<std::optional<LocalAsset>(std::string_view request_path)>;

/// Which pages a frame's document belongs to.
enum class OriginClass { Local, Remote };

/// "local" or "remote".
std::string_view origin_class_name(OriginClass origin) noexcept;

/// Local exactly when `href` is on the shell's own origin ("orlune-app://localhost/…");
/// everything else, including about:blank and unparsable text, is remote.
OriginClass classify_origin(std::string_view href) noexcept;

/// The absolute address of a local page: "splash.html" -> "orlune-app://localhost/splash.html".
std::string local_page_url(std::string_view page);

/// The MIME type for an asset key, by its extension (".js"/".mjs" -> "text/javascript", …);
/// unknown extensions -> "application/octet-stream".
std::string_view mime_type_for(std::string_view key) noexcept;

/// `policy` with `script_sources` added to its script-src directive. Without a script-src the
/// directive is added, starting from default-src's sources (so nothing else becomes allowed).
std::string content_security_policy_with(std::string_view policy,
                                         const std::vector<std::string>& script_sources);

} // namespace orlune::shell
