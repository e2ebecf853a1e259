// SPDX-License-Identifier: MIT
// UTF-8 <-> UTF-16 at the Windows API, and the text of system error codes. Windows only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace orlune::wide_text {

std::wstring to_wide(std::string_view text);
/// `text` as UTF-8; a lone surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view text);
/// `text` as UTF-8; none when it holds a lone surrogate (no UTF-8 form says the same).
std::optional<std::string> to_utf8_exact(std::wstring_view text);
/// FormatMessage's text for `code`, without the trailing line end.
std::string system_message(DWORD code);

} // namespace orlune::wide_text
