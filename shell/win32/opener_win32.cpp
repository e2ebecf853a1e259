// SPDX-License-Identifier: MIT
// Opening an address with the system's default handler: the shell's "open" verb.
#include <windows.h>
#include <shellapi.h>

#include "shell/opener.h"
#include "shell/win32/text.h"

namespace orlune::shell {

Result<void> open_with_default_handler(std::string_view url) {
    const std::wstring address = win32::to_wide(url);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No process handle is kept; no error dialog of the system's own (the caller logs).
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = address.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return fail("{}", win32::system_message(GetLastError()));
    return {};
}

} // namespace orlune::shell
