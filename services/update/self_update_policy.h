// SPDX-License-Identifier: MIT
// Whether this copy of the program may update itself: the administrator's machine policy and
// the way the copy was installed decide. The decision is portable; the facts come from each
// platform (self_update_policy_win32.cpp reads the registry, self_update_policy_linux.cpp has
// none to read).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orlune::update {

/// What the machine says about this copy.
struct SelfUpdatePolicyFacts {
    /// The policy value an administrator set (Windows: AllowSelfUpdate, a REG_DWORD under
    /// HKLM\SOFTWARE\Policies\<product>); none when it is not set or not a REG_DWORD.
    std::optional<std::uint32_t> allow_self_update;
    /// The copy runs from the folder the per-machine package recorded: installed for every user
    /// of the machine by an administrator or a deployment tool.
    bool machine_install = false;
};

enum class SelfUpdate {
    Allowed,              ///< the update task checks and installs as usual
    OffByPolicy,          ///< AllowSelfUpdate is 0
    OffForMachineInstall, ///< a per-machine install whose policy does not allow it
};

/// The rule: a policy value decides when set (0 off, any other value on); without one, a
/// per-machine install does not update itself (its users could not install the update, and its
/// administrator deploys new releases) and a per-user install does.
SelfUpdate decide_self_update(const SelfUpdatePolicyFacts& facts) noexcept;

/// Why self-update is off, for the log line ("Self-update is off: {}"); empty when allowed.
std::string self_update_off_reason(SelfUpdate decision, std::string_view product);

/// Whether `program_folder` (the running program's folder) is `recorded_folder` (the per-machine
/// package's InstallLocation), as Windows compares paths: ASCII letters in either case, "/" the
/// same as "\", trailing separators ignored. UTF-8 on both sides; an empty record matches nothing.
bool same_windows_folder(std::string_view program_folder, std::string_view recorded_folder);

/// This machine's facts for the product `product` (the registry key names).
SelfUpdatePolicyFacts self_update_policy_facts(std::string_view product);

/// Whether the running program is the per-machine package's copy of `product` (Windows: it runs
/// from the folder recorded under HKLM\SOFTWARE\<product>; Linux: never).
bool running_from_machine_install(std::string_view product);

/// The user's own copy wins over the per-machine one: when the running program is the
/// per-machine copy and this user has a copy of their own (the folder the NSIS installer
/// recorded in HKCU\...\Uninstall\<product>, or the per-user MSI in HKCU\SOFTWARE\<product>\installer)
/// holding <product>.exe, starts that program with this launch's arguments and returns true;
/// the caller then ends with 0. False when there is none or it did not start (Linux: always).
bool start_users_own_copy(std::string_view product);

/// The arguments part of a Windows command line: what follows the program name (quoted, or up
/// to the first space or tab) and the blanks after it, as CommandLineToArgvW reads them.
std::string_view arguments_after_program(std::string_view command_line);

} // namespace orlune::update
