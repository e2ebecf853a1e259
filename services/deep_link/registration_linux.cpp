// SPDX-License-Identifier: MIT
#include "services/deep_link/registration.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "base/paths.h"

namespace orlune::deep_link_registration {

namespace {

/// Frees a GError when it goes out of scope; `message()` for the failure text.
struct GErrorHolder {
    GError* error = nullptr;
    ~GErrorHolder() {
        if (error) g_error_free(error);
    }
    std::string message() const { return error ? error->message : "unknown error"; }
};

Result<std::string> running_program_path() {
    // In an AppImage, /proc/self/exe is the binary inside the image's mount, which goes away
    // with the process: the image itself is what the system must start.
    if (const char* image = std::getenv("APPIMAGE"); image && image[0] == '/')
        return std::string(image);
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return fail("cannot find the program file: {}", error.message());
    return path.string();
}

std::vector<std::filesystem::path> system_data_folders() {
    const char* value = std::getenv("XDG_DATA_DIRS");
    std::string list = value && *value ? value : "/usr/local/share/:/usr/share/";
    std::vector<std::filesystem::path> folders;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t colon = std::min(list.find(':', start), list.size());
        const std::string folder = list.substr(start, colon - start);
        if (!folder.empty() && folder[0] == '/') folders.emplace_back(folder);
        start = colon + 1;
    }
    return folders;
}

/// Writes `bytes` to `path` through a temporary file beside it, so a reader never sees half.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path temporary = path.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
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
    std::filesystem::create_directories(folder, error);
    if (error)
        return fail("cannot make {}: {}", folder.string(), error.message());
    return {};
}

Result<std::string> png_bytes(const IconImage& icon) {
    if (icon.width == 0 || icon.height == 0 ||
        icon.rgba.size() < std::size_t{icon.width} * icon.height * 4)
        return fail("no icon image");
    GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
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
    std::string bytes(buffer, size);
    g_free(buffer);
    return bytes;
}

/// Refreshes the desktop database of `folder` when the tool is installed. It runs in the
/// background; the main loop reaps it.
void refresh_desktop_database(const std::filesystem::path& folder) {
    gchar* tool = g_find_program_in_path("update-desktop-database");
    if (!tool) return;
    std::string folder_text = folder.string();
    gchar* argv[] = {tool, const_cast<gchar*>("-q"), folder_text.data(), nullptr};
    GPid pid = 0;
    if (g_spawn_async(nullptr, argv, nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                               G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, &pid, nullptr))
        g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
    g_free(tool);
}

} // namespace

Result<void> register_schemes(const Registration& registration) {
    std::string program = registration.program_path;
    if (program.empty()) {
        ORLUNE_TRY(program, running_program_path());
    }
    ORLUNE_TRY(const auto data_home, paths::user_folder(paths::UserFolder::Data));

    // The icon: the program's own image, beside the other per-user icons.
    const auto icon_folder = data_home / "icons" / "hicolor" /
                             fmt::format("{}x{}", registration.icon.width, registration.icon.height) /
                             "apps";
    const auto icon_path = icon_folder / fmt::format("{}.png", registration.identifier);
    ORLUNE_TRY(const std::string png, png_bytes(registration.icon));
    ORLUNE_TRY_VOID(make_folder(icon_folder));
    ORLUNE_TRY_VOID(write_file_atomically(icon_path, png));

    const auto applications = data_home / "applications";
    const std::string desktop_id = fmt::format("{}.desktop", registration.identifier);
    const auto system_folders = system_data_folders();
    const DesktopEntry entry{
        .name = registration.product_name,
        .program_path = program,
        .icon_path = icon_path.string(),
        .schemes = registration.schemes,
        .hidden = !installed_launcher_exists(registration.identifier, system_folders),
    };
    ORLUNE_TRY_VOID(make_folder(applications));
    ORLUNE_TRY_VOID(write_file_atomically(applications / desktop_id, desktop_entry_text(entry)));

    GDesktopAppInfo* info = g_desktop_app_info_new(desktop_id.c_str());
    if (!info)
        return fail("the system does not find {}", (applications / desktop_id).string());
    for (const std::string& scheme : registration.schemes) {
        const std::string type = fmt::format("x-scheme-handler/{}", scheme);
        GErrorHolder error;
        if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error.error)) {
            g_object_unref(info);
            return fail("cannot make {} the default handler of {}: {}", desktop_id, type, error.message());
        }
    }
    g_object_unref(info);
    refresh_desktop_database(applications);
    return {};
}

} // namespace orlune::deep_link_registration
