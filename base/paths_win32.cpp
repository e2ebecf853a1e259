// SPDX-License-Identifier: MIT
#include "base/paths.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace orlune::paths {

namespace {

// Asks the Windows shell for known folders and returns them as paths; each UserFolder kind is
// mapped to one of two folder ids.
Result<std::filesystem::path> known_folder(const KNOWNFOLDERID& id) {
    PWSTR raw = nullptr;
    const HRESULT status = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
    if (FAILED(status)) {
        // The buffer is the caller's to free even after a failure; null is accepted.
        CoTaskMemFree(raw);
        return fail("SHGetKnownFolderPath failed (HRESULT 0x{:08X})",
                    static_cast<unsigned long>(status));
    }
    std::filesystem::path folder(raw);
    CoTaskMemFree(raw);
    return folder;
}

} // namespace

Result<std::filesystem::path> user_folder(UserFolder kind) {
    // State, Data and Cache share one base, so app_folder returns the same path for all three.
    return known_folder(kind == UserFolder::Config ? FOLDERID_RoamingAppData : FOLDERID_LocalAppData);
}

Result<std::filesystem::path> download_folder() { return known_folder(FOLDERID_Downloads); }

std::optional<std::filesystem::path> running_appimage() { return std::nullopt; }

} // namespace orlune::paths
