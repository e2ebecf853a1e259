// SPDX-License-Identifier: MIT
#include "services/deep_link/registration.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "base/paths.h"

namespace orlune::deep_link_registration {

namespace {

/// Frees a GError when it goes out of scope; `message()` for the failure text.
struct GErrorHolder {
    // GLib calls receive the address of this field and the holder then owns what they store. It
    // must be null when passed in, so use a new holder for each call.
    GError* error = nullptr;
    ~GErrorHolder() {
        if (error) g_error_free(error);
    }
    std::string message() const { return error ? error->message : "unknown error"; }
};

Result<std::string> running_program_path() {
    // In an AppImage, /proc/self/exe is the binary inside the image's mount, which goes away
    // with the process: the image itself is what the system must start. $APPIMAGE counts only
    // when this executable lies inside $APPDIR: a child of another AppImage program inherits
    // both, and would point the scheme at that program.
    if (auto image = paths::running_appimage())
        return image->string();
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return fail("cannot find the program file: {}", error.message());
    return path.string();
}

/// The program the launcher file at `path` starts (its Exec value's first word, a bare name
/// looked up in PATH as the system does), when it can be read.
std::optional<std::filesystem::path> launcher_program(const std::filesystem::path& path) {
    GKeyFile* file = g_key_file_new();
    std::optional<std::filesystem::path> program;
    gchar* exec = nullptr;
    if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr))
        exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    gchar** words = nullptr;
    if (exec && g_shell_parse_argv(exec, nullptr, &words, nullptr) && words[0]) {
        if (words[0][0] == '/') {
            program = std::filesystem::path(words[0]);
        } else if (gchar* found = g_find_program_in_path(words[0])) {
            program = std::filesystem::path(found);
            g_free(found);
        }
    }
    g_strfreev(words);
    g_free(exec);
    g_key_file_free(file);
    return program;
}

/// The launcher the program's package installed, `applications/{id}` in the first system data
/// folder that has one (the one the system finds), when it starts `program` itself.
std::optional<std::filesystem::path> packaged_launcher(
    std::string_view desktop_id, const std::string& program,
    std::span<const std::filesystem::path> system_folders) {
    for (const std::filesystem::path& folder : system_folders) {
        const auto path = folder / "applications" / desktop_id;
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error))
            continue;
        const auto starts = launcher_program(path);
        if (starts && std::filesystem::equivalent(*starts, program, error) && !error)
            return path;
        return std::nullopt; // the system's launcher of this id starts another program
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> system_data_folders() {
    const char* value = std::getenv("XDG_DATA_DIRS");
    // The fallback applies when the variable is unset and also when it is empty, as the XDG base
    // directory rules ask.
    std::string list = value && *value ? value : "/usr/local/share/:/usr/share/";
    std::vector<std::filesystem::path> folders;
    std::size_t start = 0;
    while (start <= list.size()) {
        // A missing colon gives npos, which is clamped to the end of the list. For "/a:/b" the
        // pieces start at 0 and 3; then `start` becomes 6, past the length of 5, and the loop
        // ends.
        const std::size_t colon = std::min(list.find(':', start), list.size());
        const std::string folder = list.substr(start, colon - start);
        // Empty and relative entries are dropped; only absolute folders count.
        if (!folder.empty() && folder[0] == '/') folders.emplace_back(folder);
        start = colon + 1;
    }
    return folders;
}

/// Writes `bytes` to `path` through a temporary file beside it, so a reader never sees half.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    // It has to be in the same folder, and so normally on the same file system, for the rename to
    // replace the target in one step.
    const std::filesystem::path temporary = path.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so a late write error shows up in the stream state. The
        // single test afterwards covers opening, writing and closing.
        out.close();
        if (!out)
            return fail("cannot write {}", temporary.string());
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return fail("cannot write {}: {}", path.string(), error.message());
    }
    return {};
}

Result<void> make_folder(const std::filesystem::path& folder) {
    std::error_code error;
    // A folder that already exists is not an error, which matters because this runs again at every
    // start.
    std::filesystem::create_directories(folder, error);
    if (error)
        return fail("cannot make {}: {}", folder.string(), error.message());
    return {};
}

Result<std::string> png_bytes(const IconImage& icon) {
    // Widening to `std::size_t` first keeps width times height from wrapping at 32 bits. A 16 x 16
    // icon needs at least 1024 bytes; a shorter span would let the encoder read past its end.
    if (icon.width == 0 || icon.height == 0 ||
        icon.rgba.size() < std::size_t{icon.width} * icon.height * 4)
        return fail("no icon image");
    GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    // The last argument is the row stride: four bytes per pixel without padding, so 64 for a width
    // of 16. The pixbuf keeps its own reference to the pixels, which is why ours can be released
    // right after.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
        pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    g_bytes_unref(pixels);
    gchar* buffer = nullptr;
    gsize size = 0;
    GErrorHolder error;
    const gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error.error, nullptr);
    g_object_unref(pixbuf);
    if (!saved)
        return fail("cannot encode the icon: {}", error.message());
    // PNG data contains zero bytes, so the length must be passed explicitly.
    std::string bytes(buffer, size);
    g_free(buffer);
    return bytes;
}

/// Refreshes the desktop database of `folder` when the tool is installed. It runs in the
/// background; the main loop reaps it.
void refresh_desktop_database(const std::filesystem::path& folder) {
    gchar* tool = g_find_program_in_path("update-desktop-database");
    // The tool is optional: without it the refresh is skipped and registration still succeeds.
    if (!tool) return;
    std::string folder_text = folder.string();
    gchar* argv[] = {tool, const_cast<gchar*>("-q"), folder_text.data(), nullptr};
    GPid pid = 0;
    // G_SPAWN_DO_NOT_REAP_CHILD is required for the child watch below to collect the process. No
    // error is requested, so a failed start is ignored.
    if (g_spawn_async(nullptr, argv, nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                               G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, &pid, nullptr))
        g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
    g_free(tool);
}

/// Makes the launcher `desktop_id` (as the system finds it) the user's default handler of
/// every scheme.
Result<void> make_default_handler(const std::string& desktop_id, std::span<const std::string> schemes) {
    GDesktopAppInfo* info = g_desktop_app_info_new(desktop_id.c_str());
    if (!info)
        return fail("the system does not find the launcher {}", desktop_id);
    for (const std::string& scheme : schemes) {
        const std::string type = fmt::format("x-scheme-handler/{}", scheme);
        GErrorHolder error;
        if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error.error)) {
            g_object_unref(info);
            return fail("cannot make {} the default handler of {}: {}", desktop_id, type, error.message());
        }
    }
    g_object_unref(info);
    return {};
}

} // namespace

Result<void> register_schemes(const Registration& registration) {
    std::string program = registration.program_path;
    if (program.empty()) {
        ORLUNE_TRY(program, running_program_path());
    }
    ORLUNE_TRY(const auto data_home, paths::user_folder(paths::UserFolder::Data));
    const auto applications = data_home / "applications";
    const std::string desktop_id = fmt::format("{}.desktop", registration.identifier);
    const auto system_folders = system_data_folders();

    // The packaged program: its package's launcher is the handler. A per-user copy of the same
    // name (an earlier start wrote it) would shadow it, and goes.
    if (packaged_launcher(desktop_id, program, system_folders)) {
        std::error_code error;
        if (std::filesystem::remove(applications / desktop_id, error))
            refresh_desktop_database(applications);
        if (error)
            return fail("cannot remove {}: {}", (applications / desktop_id).string(), error.message());
        return make_default_handler(desktop_id, registration.schemes);
    }

    // The icon: the program's own image, beside the other per-user icons.
    const auto icon_folder = data_home / "icons" / "hicolor" /
                             fmt::format("{}x{}", registration.icon.width, registration.icon.height) /
                             "apps";
    const auto icon_path = icon_folder / fmt::format("{}.png", registration.identifier);
    ORLUNE_TRY(const std::string png, png_bytes(registration.icon));
    ORLUNE_TRY_VOID(make_folder(icon_folder));
    ORLUNE_TRY_VOID(write_file_atomically(icon_path, png));

    const DesktopEntry entry{
        .name = registration.product_name,
        .program_path = program,
        .icon_path = icon_path.string(),
        .schemes = registration.schemes,
        .hidden = !installed_launcher_exists(registration.identifier, system_folders),
    };
    ORLUNE_TRY_VOID(make_folder(applications));
    ORLUNE_TRY_VOID(write_file_atomically(applications / desktop_id, desktop_entry_text(entry)));

    ORLUNE_TRY_VOID(make_default_handler(desktop_id, registration.schemes));
    refresh_desktop_database(applications);
    return {};
}

} // namespace orlune::deep_link_registration
