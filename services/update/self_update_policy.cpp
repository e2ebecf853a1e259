// SPDX-License-Identifier: MIT
#include "services/update/self_update_policy.h"

#include <fmt/format.h>

namespace orlune::update {

SelfUpdate decide_self_update(const SelfUpdatePolicyFacts& facts) noexcept {
    if (facts.allow_self_update)
        return *facts.allow_self_update == 0 ? SelfUpdate::OffByPolicy : SelfUpdate::Allowed;
    return facts.machine_install ? SelfUpdate::OffForMachineInstall : SelfUpdate::Allowed;
}

std::string self_update_off_reason(SelfUpdate decision, std::string_view product) {
    switch (decision) {
    case SelfUpdate::Allowed:
        return {};
    case SelfUpdate::OffByPolicy:
        return fmt::format("the machine's policy turns it off (HKLM\\SOFTWARE\\Policies\\{} "
                           "AllowSelfUpdate = 0)", product);
    case SelfUpdate::OffForMachineInstall:
        return fmt::format("this copy was installed for all users of the machine, and the machine's "
                           "policy does not allow it (HKLM\\SOFTWARE\\Policies\\{} AllowSelfUpdate "
                           "is not set)", product);
    }
    return {};
}

namespace {

char fold(char c) noexcept {
    if (c == '/')
        return '\\';
    if (c >= 'A' && c <= 'Z')
        return static_cast<char>(c - 'A' + 'a');
    return c;
}

std::string_view without_trailing_separators(std::string_view path) noexcept {
    while (!path.empty() && (path.back() == '\\' || path.back() == '/'))
        path.remove_suffix(1);
    return path;
}

} // namespace

std::string_view arguments_after_program(std::string_view command_line) {
    std::size_t at = 0;
    if (!command_line.empty() && command_line[0] == '"') {
        const auto closing = command_line.find('"', 1);
        at = closing == std::string_view::npos ? command_line.size() : closing + 1;
    } else {
        at = command_line.find_first_of(" \t");
        if (at == std::string_view::npos)
            at = command_line.size();
    }
    command_line.remove_prefix(at);
    while (!command_line.empty() && (command_line.front() == ' ' || command_line.front() == '\t'))
        command_line.remove_prefix(1);
    return command_line;
}

bool same_windows_folder(std::string_view program_folder, std::string_view recorded_folder) {
    program_folder = without_trailing_separators(program_folder);
    recorded_folder = without_trailing_separators(recorded_folder);
    if (recorded_folder.empty() || program_folder.size() != recorded_folder.size())
        return false;
    for (std::size_t i = 0; i < program_folder.size(); ++i)
        if (fold(program_folder[i]) != fold(recorded_folder[i]))
            return false;
    return true;
}

} // namespace orlune::update
