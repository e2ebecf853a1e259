// SPDX-License-Identifier: MIT
// The opener: hands an address to the system's default handler for it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orlune::shell {

/// The address patterns the opener accepts from pages: a prefix each, "*" = any rest.
/// For example {"mailto:*", "tel:*", "http://*", "https://*"}.
using OpenerScope = std::vector<std::string>;

/// True when `url` matches one of the scope's patterns ("prefix*" or an exact address). The
/// scheme part is compared without regard to ASCII case.
bool opener_scope_allows(const OpenerScope& scope, std::string_view url) noexcept;

/// True when the shell may hand `url` to the system's default handler after the web view could
/// not load it: a URL without spaces or control characters whose scheme is none that the web
/// view loads or runs itself (http, https, file, javascript, data, blob, about, ws, wss and the
/// shell's local scheme), for example webcal: or a meeting program's scheme.
bool is_system_scheme_address(std::string_view url) noexcept;

/// The file: address of the absolute path `path` (for the opener): every byte other than ASCII
/// letters, digits, "-", ".", "_", "~" and "/" is percent-encoded.
std::string file_url(const std::filesystem::path& path);

/// Opens `url` with the system's default handler, naming no application. Main thread only.
/// Fails with the system's reason (for example "Operation not supported" when no handler is
/// registered).
Result<void> open_with_default_handler(std::string_view url);

} // namespace orlune::shell
