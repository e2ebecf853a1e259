// SPDX-License-Identifier: MIT
#include "services/deep_link/registration.h"

#include <fmt/format.h>

#include "base/url.h"

namespace orlune::deep_link_registration {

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
        // Only the first character needs this: two spaces before "a" become `\s`, one plain space
        // and "a".
        case ' ': out += i == 0 ? "\\s" : " "; break;
        default: out += c;
        }
    }
    return out;
}

// The extended-length prefix, and the names Windows keeps for devices in every folder (also
// with an extension: "nul.txt" is the device too).
constexpr std::string_view kExtendedPrefix = "\\\\?\\";
constexpr std::string_view kDeviceNames[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
constexpr std::size_t kMaxPathUnits = 260; // MAX_PATH

/// UTF-16 code units of well-formed UTF-8 `text`: one per code point, two above U+FFFF.
std::size_t utf16_units(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Continuation bytes (binary 10xxxxxx) are skipped, so each code point counts once, at its
        // lead byte. A lead byte of 0xF0 or more starts a four-byte sequence, which UTF-16 stores
        // as a surrogate pair.
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

bool is_device_name(std::string_view component) {
    // Without a dot `find` returns npos and the whole component is the stem. "nul .txt" is cut to
    // "nul " and then, by the loop below, to "nul", which matches.
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    for (const std::string_view device : kDeviceNames) {
        if (stem.size() != device.size())
            continue;
        bool same = true;
        // The table is in upper case, so only the component's ASCII letters are folded before
        // comparing.
        for (std::size_t i = 0; i < stem.size() && same; ++i)
            same = (stem[i] >= 'a' && stem[i] <= 'z' ? stem[i] - 'a' + 'A' : stem[i]) == device[i];
        if (same)
            return true;
    }
    return false;
}

/// True when `component` means the same without the prefix: not empty (the system would fold
/// it), no device name, no trailing space or dot, no control or reserved character.
bool is_plain_component(std::string_view component) {
    // The empty test must come first, since `back()` needs a character. The dot test also rejects
    // "." and "..", which the extended-length form does not resolve.
    if (component.empty() || component.back() == ' ' || component.back() == '.')
        return false;
    for (const char c : component)
        if (static_cast<unsigned char>(c) < 0x20 ||
            std::string_view("<>:\"/|?*").find(c) != std::string_view::npos)
            return false;
    return !is_device_name(component);
}

} // namespace

std::optional<std::string> launch_link(std::span<const std::string> arguments,
                                       std::span<const std::string> schemes) {
    // The first argument is the program path, so exactly two means one link. Anything more is
    // treated as an ordinary launch.
    if (arguments.size() != 2)
        return std::nullopt;
    const auto link = url::Url::parse(arguments[1]);
    if (!link)
        return std::nullopt;
    // The comparison is exact, so `schemes` must be spelled the way the parser reports a scheme.
    // The result is the parser's serialised form, not the raw argument.
    for (const std::string& scheme : schemes)
        if (link->scheme() == scheme)
            return link->href();
    return std::nullopt;
}

std::string exec_command(std::string_view program_path) {
    // A path without reserved characters goes in bare: xdg-open's own launcher (the one it uses
    // outside the big desktops) takes the Exec line's first word as the program and does not
    // remove quotes, so a quoted path starts nothing there.
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    const bool quoted = program_path.empty() || program_path.find_first_of(kReserved) != std::string_view::npos;
    std::string command = quoted ? "\"" : "";
    for (const char c : program_path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            command += '\\';
        command += c;
        if (c == '%')
            command += '%';
    }
    command += quoted ? "\" %u" : " %u";
    return command;
}

std::string desktop_entry_text(const DesktopEntry& entry) {
    std::string mime_types;
    // Every type ends with a semicolon, the last one too, as the list syntax of key files expects.
    for (const std::string& scheme : entry.schemes)
        mime_types += fmt::format("x-scheme-handler/{};", scheme);
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += fmt::format("Name={}\n", key_file_string(entry.name));
    // Two layers of escaping apply, in this order: quoting for the command line, then key-file
    // escaping. A `$` in the path becomes `\$` and is stored as `\\$`; swapping or dropping a
    // layer would change the command that is read back.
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
    // Passed so that an unreadable folder does not throw; it simply counts as holding no launcher.
    std::error_code error;
    for (const std::filesystem::path& folder : data_folders)
        if (std::filesystem::is_regular_file(folder / "applications" / file, error))
            return true;
    return false;
}

std::vector<RegistryValue> scheme_registry_values(std::string_view scheme,
                                                  std::string_view identifier,
                                                  std::string_view program_path) {
    const std::string base = fmt::format("Software\\Classes\\{}", scheme);
    // The quotes keep a path with spaces, and the link put in place of `%1`, as one argument each.
    // The empty "URL Protocol" value is what marks the key as a URL scheme, so it must be written
    // although it carries no data.
    return {
        {base, "", fmt::format("URL:{} protocol", identifier)},
        {base, "URL Protocol", ""},
        {fmt::format("{}\\DefaultIcon", base), "", fmt::format("{},0", program_path)},
        {fmt::format("{}\\shell\\open\\command", base), "",
         fmt::format("\"{}\" \"%1\"", program_path)},
    };
}

std::string registry_program_path(std::string_view reported) {
    if (!reported.starts_with(kExtendedPrefix))
        return std::string(reported);
    const std::string_view path = reported.substr(kExtendedPrefix.size());
    // The size test guards the three index reads and demands something after `C:\`. Network paths
    // such as `\\?\UNC\server\share` fail at the colon and keep their prefix.
    const bool drive_letter =
        path.size() > 3 &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
        path[1] == ':' && path[2] == '\\';
    if (!drive_letter || utf16_units(path) > kMaxPathUnits)
        return std::string(reported);
    std::string_view rest = path.substr(3);
    for (;;) {
        const std::size_t slash = rest.find('\\');
        // At the last component `slash` is npos and `substr` takes all that is left. A doubled or
        // trailing backslash yields an empty component, so the prefix stays.
        // `\\?\C:\Apps\tool.exe` becomes `C:\Apps\tool.exe`, but `\\?\C:\Apps\aux.exe` is returned
        // unchanged.
        if (!is_plain_component(rest.substr(0, slash)))
            return std::string(reported);
        if (slash == std::string_view::npos)
            return std::string(path);
        rest.remove_prefix(slash + 1);
    }
}

} // namespace orlune::deep_link_registration
