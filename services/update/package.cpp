// SPDX-License-Identifier: MIT
#include "services/update/package.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

#include "services/update/installer.h"
#include "services/update/platform.h"

namespace orlune::update {

namespace {

// Turns the bytes of a downloaded package into an installer file on disk. write_installer detects
// the kind from the leading bytes, makes a private folder, then either writes the bytes there as
// one file or unpacks a ZIP archive and picks an installer from the result. Unpacking runs in two
// passes: plan_entry judges each entry and builds a cleaned relative path, and write_entry acts on
// the plan once the whole list has passed. Both routes create their files through write_new_file,
// which refuses a path that already exists.
constexpr std::string_view kInvalidFormat = "invalid updater binary format";

// The length test comes first, so data shorter than the signature, or empty, is a plain mismatch
// and memcmp stays within the buffer.
bool starts_with(std::span<const char> data, std::string_view prefix) noexcept {
    return data.size() >= prefix.size() &&
           std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

struct ZipCloser {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};

// One entry to write, once the whole archive has been checked.
struct PlannedEntry {
    zip_uint64_t index;
    std::filesystem::path relative;
    bool directory;
};

// The entry's path inside the extraction folder, or why it may not be extracted.
Result<PlannedEntry> plan_entry(zip_t* archive, zip_uint64_t index) {
    const char* raw_name = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    if (!raw_name)
        return fail("{}", zip_strerror(archive));
    const std::string_view name(raw_name);
    auto refuse = [&](std::string_view why) {
        return fail("refusing archive entry `{}`: {}", name, why);
    };
    if (name.empty())
        return refuse("it has no name");
    if (name.front() == '/' || name.front() == '\\')
        return refuse("its path is absolute");
    if (name.find(':') != std::string_view::npos)
        return refuse("its path names a drive or stream");

    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
        // Unix archives keep the file mode in the upper 16 bits: a mode of 0120777 masked with
        // 0170000 leaves 0120000, a link, while 0100644 leaves 0100000 and passes.
        const std::uint32_t mode = attributes >> 16;
        if ((mode & 0170000) == 0120000) // S_IFLNK, spelled out for non-POSIX builds
            return refuse("it is a link");
    }

    std::filesystem::path relative;
    std::size_t start = 0;
    // Both slash kinds separate parts, and empty and `.` parts are dropped, so `a//./b/` becomes
    // `a/b`. A `..` part refuses the entry even in `a/../b`, which would stay inside. After a
    // trailing slash the `<=` allows one last empty part; substr accepts a start equal to the
    // size.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part == "..")
            return refuse("its path leaves the extraction folder");
        // The name goes in as char8_t so that path reads it as UTF-8 instead of the native narrow
        // encoding.
        if (!part.empty() && part != ".")
            relative /= std::filesystem::path(std::u8string(part.begin(), part.end()));
        start = end + 1;
    }
    if (relative.empty())
        return refuse("it has no name");
    // The trailing slash is not kept in `relative`, so the directory flag is read from the raw
    // name.
    const bool directory = name.back() == '/' || name.back() == '\\';
    return PlannedEntry{index, std::move(relative), directory};
}

Result<void> write_entry(zip_t* archive, const PlannedEntry& entry,
                         const std::filesystem::path& folder) {
    const std::filesystem::path target = folder / entry.relative;
    std::error_code error;
    // An archive need not list its parent folders, so a file's own parents are made here; folders
    // that already exist are no error.
    std::filesystem::create_directories(entry.directory ? target : target.parent_path(), error);
    if (error)
        return fail("{}: {}", path_to_utf8(target), error.message());
    if (entry.directory)
        return {};

    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, entry.index, 0));
    if (!file)
        return fail("{}", zip_strerror(archive));
    // The entry is unpacked fully into memory first, so a read error returns before a file is
    // created at the target.
    std::string contents;
    std::vector<char> buffer(64 * 1024);
    while (true) {
        const zip_int64_t read = zip_fread(file.get(), buffer.data(), buffer.size());
        if (read < 0)
            return fail("{}", zip_file_strerror(file.get()));
        if (read == 0)
            break;
        contents.append(buffer.data(), static_cast<std::size_t>(read));
    }
    return write_new_file(target, contents);
}

// The first file directly in `folder`, by name, whose extension is exactly "exe" or "msi".
std::optional<PreparedInstaller> find_installer(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error))
        if (item.is_regular_file(error))
            files.push_back(item.path());
    // Directory iteration has no defined order; sorting makes the pick repeatable. With `a.msi`
    // and `b.exe` present, the MSI wins because its name comes first.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        const auto extension = file.extension();
        if (extension == ".exe")
            return PreparedInstaller{folder, file, PackageKind::Nsis};
        if (extension == ".msi")
            return PreparedInstaller{folder, file, PackageKind::Msi};
    }
    return std::nullopt;
}

} // namespace

// string_view ends a literal at its first zero byte. None of these signatures contains one; a new
// one that did would need an explicit length.
std::optional<PackageKind> detect_package_kind(std::span<const char> data) noexcept {
    if (starts_with(data, "MZ"))
        return PackageKind::Nsis;
    if (starts_with(data, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return PackageKind::Msi;
    if (starts_with(data, "PK\x03\x04") || starts_with(data, "PK\x05\x06") ||
        starts_with(data, "PK\x07\x08") || starts_with(data, "PK00PK\x03\x04"))
        return PackageKind::Zip;
    return std::nullopt;
}

Result<void> write_new_file(const std::filesystem::path& path, std::span<const char> data) {
    std::error_code error;
    if (std::filesystem::exists(path, error))
        return fail("{}: {}", path_to_utf8(path), std::strerror(EEXIST));
    // Cleared so that an old errno is not reported for this file; EIO stands in when the stream
    // leaves it at zero.
    errno = 0;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return fail("{}: {}", path_to_utf8(path), std::strerror(errno ? errno : EIO));
    file.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closing flushes the buffer, so a late write failure, such as a full disk, shows up in the
    // stream state tested next.
    file.close();
    if (!file)
        return fail("{}: {}", path_to_utf8(path), std::strerror(errno ? errno : EIO));
    return {};
}

Result<void> extract_zip(std::span<const char> archive_bytes, const std::filesystem::path& folder) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer owned by the caller: `archive_bytes` must stay alive until the
    // archive is discarded.
    zip_source_t* source =
        zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &error);
    if (!source) {
        Error message{zip_error_strerror(&error)};
        zip_error_fini(&error);
        return Unexpected{std::move(message)};
    }
    std::unique_ptr<zip_t, ZipCloser> archive(
        zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        // zip_open_from_source takes over the source only when it succeeds, so on failure it is
        // freed here.
        zip_source_free(source);
        Error message{zip_error_strerror(&error)};
        zip_error_fini(&error);
        return Unexpected{std::move(message)};
    }
    zip_error_fini(&error);

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::vector<PlannedEntry> plan;
    for (zip_int64_t i = 0; i < count; ++i) {
        ORLUNE_TRY(PlannedEntry entry, plan_entry(archive.get(), static_cast<zip_uint64_t>(i)));
        plan.push_back(std::move(entry));
    }
    for (const PlannedEntry& entry : plan)
        ORLUNE_TRY_VOID(write_entry(archive.get(), entry, folder));
    return {};
}

Result<PreparedInstaller> write_installer(std::span<const char> package,
                                          const std::filesystem::path& temp_root,
                                          std::string_view app_name, std::string_view version) {
    const auto kind = detect_package_kind(package);
    if (!kind)
        return fail("{}", kInvalidFormat);
    ORLUNE_TRY(const std::filesystem::path folder,
               make_private_folder(temp_root, fmt::format("{}-{}-updater-", app_name, version)));
    if (*kind == PackageKind::Zip) {
        ORLUNE_TRY_VOID(extract_zip(package, folder));
        auto found = find_installer(folder);
        if (!found)
            return fail("binary for the current target not found in the archive");
        return *found;
    }
    // ZIP has returned above, so a kind other than Nsis is Msi here. App `demo` at version `1.2.0`
    // gives `demo-1.2.0-installer.exe`.
    const std::string_view extension = *kind == PackageKind::Nsis ? "exe" : "msi";
    const std::filesystem::path file =
        folder / fmt::format("{}-{}-installer.{}", app_name, version, extension);
    ORLUNE_TRY_VOID(write_new_file(file, package));
    return PreparedInstaller{folder, file, *kind};
}

} // namespace orlune::update
