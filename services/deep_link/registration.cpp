// SPDX-License-Identifier: MIT
#include "services/deep_link/registration.h"

#include <fmt/format.h>

#include "base/url.h"

namespace orlune::scheme {

namespace {

// Key-file string escapes: backslash, the control characters a line cannot hold, and a leading
// space that would otherwise be trimmed.
std::string key_file_string(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case ' ': out += i == 0 ? "\\s" : " "; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

std::optional<std::string> launch_link(std::span<const std::string> arguments,
                                       std::span<const std::string> schemes) {
    if (arguments.size() != 2)
        return std::nullopt;
    const auto link = url::Url::parse(arguments[1]);
    if (!link)
        return std::nullopt;
    for (const std::string& scheme : schemes)
        if (link->scheme() == scheme)
            return link->href();
    return std::nullopt;
}

std::string exec_command(std::string_view program_path) {
    std::string command = "\"";
    for (const char c : program_path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            command += '\\';
        command += c;
        if (c == '%')
            command += '%';
    }
    command += "\" %u";
    return command;
}

std::string desktop_entry_text(const DesktopEntry& entry) {
    std::string mime_types;
    for (const std::string& scheme : entry.schemes)
        mime_types += fmt::format("x-scheme-handler/{};", scheme);
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += fmt::format("Name={}\n", key_file_string(entry.name));
    text += fmt::format("Exec={}\n", key_file_string(exec_command(entry.program_path)));
    if (!entry.icon_path.empty())
        text += fmt::format("Icon={}\n", key_file_string(entry.icon_path));
    text += "Terminal=false\n";
    if (entry.hidden)
        text += "NoDisplay=true\n";
    text += fmt::format("MimeType={}\n", key_file_string(mime_types));
    return text;
}

bool installed_launcher_exists(std::string_view identifier,
                               std::span<const std::filesystem::path> data_folders) {
    const std::string file = fmt::format("{}.desktop", identifier);
    std::error_code error;
    for (const std::filesystem::path& folder : data_folders)
        if (std::filesystem::is_regular_file(folder / "applications" / file, error))
            return true;
    return false;
}

} // namespace orlune::scheme
