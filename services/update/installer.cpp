// SPDX-License-Identifier: MIT
#include "services/update/installer.h"

namespace orlune::update {

// Builds the command lines that start a Windows installer and pass on the running program's own
// arguments. The NSIS and MSI builders each fill a program and an argument list, using the
// escaping function that matches their installer. Joining adds nothing but spaces, so every list
// element must already carry the quotes it needs. The configured installer arguments are inserted
// exactly as given, while the program's arguments are escaped one by one.
std::string InstallerCommand::joined_args() const {
    std::string line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i)
            line += ' ';
        line += args[i];
    }
    return line;
}

std::string escape_nsis_argument(std::string_view argument) {
    const bool enclose =
        argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
    std::string out;
    if (enclose)
        out += '"';
    // Counts a run of backslashes that is not written yet, because how many to emit depends on the
    // character that follows it.
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, n backslashes become 2n + 1: one backslash and a quote come out as three
        // backslashes and the quote. Before other characters the run is copied unchanged.
        if (c == '"')
            out.append(2 * backslashes + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Backslashes at the end would escape the closing quote, so they are doubled then.
    out.append(enclose ? 2 * backslashes : backslashes, '\\');
    if (enclose)
        out += '"';
    return out;
}

std::string escape_msi_argument(std::string_view argument) {
    if (argument.empty())
        return "\"\"\"\"";
    if (argument.find_first_of(" \"") == std::string_view::npos)
        return std::string(argument);
    std::string quoted;
    for (const char c : argument) {
        if (c == '"')
            quoted += "\"\"\"\"";
        else
            quoted += c;
    }
    // Searched in the already escaped text, so the position fits the string being cut. The option
    // name stays outside the quotes: -k=a b becomes -k=""a b"".
    const std::size_t equals = quoted.find('=');
    if (quoted.front() == '-' && equals != std::string::npos)
        return quoted.substr(0, equals + 1) + "\"\"" + quoted.substr(equals + 1) + "\"\"";
    return "\"\"" + quoted + "\"\"";
}

InstallerCommand nsis_command(const std::filesystem::path& installer, InstallMode mode,
                              const std::vector<std::string>& process_args,
                              const std::vector<std::string>& installer_args) {
    InstallerCommand command{path_to_utf8(installer), {}};
    switch (mode) {
    case InstallMode::BasicUi:
        break;
    case InstallMode::Quiet:
        command.args = {"/S", "/R"};
        break;
    case InstallMode::Passive:
        command.args = {"/P", "/R"};
        break;
    }
    command.args.push_back("/UPDATE");
    command.args.push_back("/ARGS");
    // Index 0 is the program's own path and is left out; starting at 1 also copes with an empty
    // list.
    for (std::size_t i = 1; i < process_args.size(); ++i)
        command.args.push_back(escape_nsis_argument(process_args[i]));
    command.args.insert(command.args.end(), installer_args.begin(), installer_args.end());
    return command;
}

InstallerCommand msi_command(const std::filesystem::path& package, InstallMode mode,
                             const std::vector<std::string>& process_args,
                             const std::vector<std::string>& installer_args,
                             const std::optional<std::string>& system_root) {
    InstallerCommand command;
    command.program =
        system_root ? *system_root + "\\System32\\msiexec.exe" : std::string("msiexec.exe");
    // The path is quoted here because joining the arguments would otherwise split it at its
    // spaces.
    command.args = {"/i", "\"" + path_to_utf8(package) + "\""};
    switch (mode) {
    case InstallMode::BasicUi:
        command.args.push_back("/qb+");
        break;
    case InstallMode::Quiet:
        command.args.push_back("/quiet");
        break;
    case InstallMode::Passive:
        command.args.push_back("/passive");
        break;
    }
    command.args.push_back("/promptrestart");
    command.args.insert(command.args.end(), installer_args.begin(), installer_args.end());
    command.args.push_back("AUTOLAUNCHAPP=True");
    std::string launch_args;
    for (std::size_t i = 1; i < process_args.size(); ++i) {
        if (i > 1)
            launch_args += ' ';
        launch_args += escape_msi_argument(process_args[i]);
    }
    // All launch arguments travel inside one quoted property, which is why their inner quotes are
    // doubled by the MSI escaping. With no arguments to pass on, the property is still present,
    // with an empty value.
    command.args.push_back("LAUNCHAPPARGS=\"" + launch_args + "\"");
    return command;
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace orlune::update
