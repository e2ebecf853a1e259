// SPDX-License-Identifier: MIT
// UTF-8 <-> UTF-16 for the Windows backend, and the text of system error codes.
#pragma once

#include <string>
#include <string_view>

#include <windows.h>

namespace orlune::shell::win32 {

std::wstring to_wide(std::string_view text);
std::string to_utf8(std::wstring_view text);
/// FormatMessage's text for `code`, without the trailing line end.
std::string system_message(DWORD code);

} // namespace orlune::shell::win32
