// SPDX-License-Identifier: MIT
#include "base/paths.h"

namespace orlune::paths {

// Derives the program's folders from the bases user_folder gives, and accepts an AppImage path
// only for an executable inside its mount.
Result<std::filesystem::path> app_folder(UserFolder kind, std::string_view identifier) {
    ORLUNE_TRY(auto base, user_folder(kind));
    // Going through char8_t makes the path read the identifier as UTF-8 on every platform.
    return base / std::filesystem::path(std::u8string(identifier.begin(), identifier.end()));
}

Result<std::filesystem::path> log_folder(std::string_view identifier) {
    ORLUNE_TRY(auto folder, app_folder(UserFolder::State, identifier));
    return folder / "logs";
}

std::optional<std::filesystem::path> appimage_of(const char* image, const char* mount,
                                                 const std::filesystem::path& executable) {
    if (!image || !*image || !mount || !*mount || executable.empty())
        return std::nullopt;
    std::error_code error;
    const auto folder = std::filesystem::weakly_canonical(mount, error);
    if (error)
        return std::nullopt;
    const auto program = std::filesystem::weakly_canonical(executable, error);
    if (error)
        return std::nullopt;
    // Compares whole path components: against "/tmp/m", "/tmp/m/bin/app" gives "bin/app", but
    // "/tmp/m2/app" gives "../m2/app" and is refused.
    const auto inside = program.lexically_relative(folder);
    if (inside.empty() || inside == "." || *inside.begin() == "..")
        return std::nullopt;
    return std::filesystem::path(image);
}

} // namespace orlune::paths
