// SPDX-License-Identifier: MIT
#include "base/paths.h"

namespace orlune::paths {

Result<std::filesystem::path> app_folder(UserFolder kind, std::string_view identifier) {
    ORLUNE_TRY(auto base, user_folder(kind));
    return base / std::filesystem::path(std::u8string(identifier.begin(), identifier.end()));
}

Result<std::filesystem::path> log_folder(std::string_view identifier) {
    ORLUNE_TRY(auto folder, app_folder(UserFolder::State, identifier));
    return folder / "logs";
}

} // namespace orlune::paths
