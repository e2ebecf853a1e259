// SPDX-License-Identifier: MIT
// Downloaded packages: what kind they are, and writing the installer into a fresh folder of
// its own in the temporary folder.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"

namespace orlune::update {

enum class PackageKind { Nsis, Msi, Zip };

/// The kind by the leading bytes: "MZ" (NSIS installer), the compound-file signature (MSI),
/// a ZIP local-header, empty-archive or spanned-archive signature. None for anything else.
std::optional<PackageKind> detect_package_kind(std::span<const char> data) noexcept;

/// An installer written to disk, ready to start.
struct PreparedInstaller {
    std::filesystem::path folder; ///< "{app}-{version}-updater-XXXXXX"
    std::filesystem::path file;   ///< the installer inside it
    PackageKind kind;             ///< Nsis or Msi
};

/// Writes the package into a new owner-only folder "{app}-{version}-updater-XXXXXX" under
/// `temp_root`: as "{app}-{version}-installer.exe|.msi", or, for a ZIP archive, extracted
/// there with the first .exe or .msi chosen. Fails with "invalid updater binary format" (and
/// writes nothing) for an unknown kind, "binary for the current target not found in the
/// archive", the archive reader's message or the system's input/output error text.
Result<PreparedInstaller> write_installer(std::span<const char> package,
                                          const std::filesystem::path& temp_root,
                                          std::string_view app_name, std::string_view version);

/// Extracts a ZIP archive held in memory into `folder`. Every entry is checked first: one whose
/// path is absolute, climbs out with "..", names a drive or is a link refuses the whole
/// archive, so nothing is written outside `folder` (nor anything at all).
Result<void> extract_zip(std::span<const char> archive, const std::filesystem::path& folder);

/// Writes `data` to a new file at `path` (failing if it exists).
Result<void> write_new_file(const std::filesystem::path& path, std::span<const char> data);

} // namespace orlune::update
