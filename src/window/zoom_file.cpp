// SPDX-License-Identifier: MIT
#include "src/window/zoom_file.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/paths.h"
#include "services/window_state/replace_file.h"
#include "shell/browsing.h"

namespace orlune::window {

namespace {
// Reads and writes the small JSON file that holds the main window's zoom. load_zoom checks the
// size, reads the bytes and passes them to parse_zoom, turning each failure into the default zoom
// so that start-up never depends on the file. save_zoom goes the other way through zoom_text and
// reports failures to its caller.
constexpr std::string_view kTarget = "orlune_desktop_lib::window";
// A zoom file is a few bytes; anything much larger is not one (and is not read whole).
constexpr std::uintmax_t kMaxFileSize = 4096;
} // namespace

Result<double> parse_zoom(std::string_view text) {
    // The false argument turns exceptions off: bad text yields a discarded value, tested next,
    // instead of a throw.
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded())
        return fail("not JSON");
    if (!document.is_object())
        return fail("not a JSON object");
    const auto main = document.find("main");
    if (main == document.end())
        return fail("no \"main\" member");
    // Integers and fractions both pass, so {"main":1} gives 1.0, while {"main":"1.25"} is refused
    // because its value is a string.
    if (!main->is_number())
        return fail("\"main\" is not a number");
    const double zoom = main->get<double>();
    if (!shell::is_valid_zoom(zoom))
        return fail("zoom {} is out of range", zoom);
    return zoom;
}

std::string zoom_text(double zoom) {
    return nlohmann::json{{"main", zoom}}.dump();
}

double load_zoom(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) {
        // A missing file is normal before the first save, so it gets the default without a
        // warning.
        if (error != std::errc::no_such_file_or_directory)
            ORLUNE_LOG(Warn, kTarget,
                       "zoom file {} unreadable ({}); the main window starts at 100%",
                       file.string(), error.message());
        return shell::kDefaultZoom;
    }
    // Checked before reading, so a huge file never reaches memory. A file of 4096 bytes is still
    // read; one of 4097 is not.
    if (size > kMaxFileSize) {
        ORLUNE_LOG(Warn, kTarget,
                   "zoom file {} is not a zoom file ({} bytes); the main window starts at 100%",
                   file.string(), size);
        return shell::kDefaultZoom;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Catches a file that has a size but cannot be opened. An empty file passes here and fails in
    // parse_zoom as "not JSON", which also gives the default.
    if (!in && !in.eof()) {
        ORLUNE_LOG(Warn, kTarget, "zoom file {} unreadable; the main window starts at 100%",
                   file.string());
        return shell::kDefaultZoom;
    }
    auto zoom = parse_zoom(bytes.str());
    if (!zoom) {
        ORLUNE_LOG(Warn, kTarget,
                   "zoom file {} is not a zoom file ({}); the main window starts at 100%",
                   file.string(), zoom.error().message);
        return shell::kDefaultZoom;
    }
    return *zoom;
}

Result<void> save_zoom(const std::filesystem::path& file, double zoom) {
    std::error_code error;
    // A folder that already exists is not an error, so this can run before each save.
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
        return fail("cannot create {}: {}", file.parent_path().string(), error.message());
    return window_state::replace_file(file, zoom_text(zoom));
}

Result<std::filesystem::path> zoom_file_path(std::string_view identifier) {
    ORLUNE_TRY(auto folder, paths::app_folder(paths::UserFolder::Config, identifier));
    return folder / kZoomFileName;
}

} // namespace orlune::window
