// SPDX-License-Identifier: MIT
// The rule of who updates a copy: the administrator's policy value, then how it was installed.
#include "services/update/self_update_policy.h"

#include <gtest/gtest.h>

namespace orlune::update {
namespace {

// Checks the decision on self-update and the helpers around it, all as plain functions on values,
// with no registry or installed copy involved. decide_self_update turns the policy value and the
// kind of install into a SelfUpdate, and self_update_off_reason turns that into text for the user.
// The other two tests cover comparing a program's folder with a recorded one and cutting the
// program name off a command line.
TEST(SelfUpdatePolicy, the_policy_value_decides_and_a_machine_install_defaults_to_off) {
    struct Case {
        // Empty means the policy is not set, which differs from 0: unset leaves the choice to the
        // kind of install, 0 turns updates off for both kinds.
        std::optional<std::uint32_t> value;
        bool machine_install;
        SelfUpdate expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, false, SelfUpdate::Allowed},
        {std::nullopt, true, SelfUpdate::OffForMachineInstall},
        {0u, false, SelfUpdate::OffByPolicy},
        {0u, true, SelfUpdate::OffByPolicy},
        {1u, true, SelfUpdate::Allowed},
        {1u, false, SelfUpdate::Allowed},
        {2u, true, SelfUpdate::Allowed}, // any value but 0 allows, as a Boolean policy reads
    };
    for (const Case& c : cases) {
        const SelfUpdatePolicyFacts facts{.allow_self_update = c.value, .machine_install = c.machine_install};
        EXPECT_EQ(decide_self_update(facts), c.expected)
            << (c.value ? std::to_string(*c.value) : "unset") << " machine=" << c.machine_install;
    }
}

TEST(SelfUpdatePolicy, the_reasons_name_the_policy_value) {
    // An allowed update has no reason to give, so the text is empty.
    EXPECT_EQ(self_update_off_reason(SelfUpdate::Allowed, "orlune"), "");
    EXPECT_EQ(self_update_off_reason(SelfUpdate::OffByPolicy, "orlune"),
              "the machine's policy turns it off (HKLM\\SOFTWARE\\Policies\\orlune AllowSelfUpdate = 0)");
    // Names the same value as the reason above but says it is not set, so an administrator can
    // tell a missing value from a 0.
    EXPECT_EQ(self_update_off_reason(SelfUpdate::OffForMachineInstall, "orlune"),
              "this copy was installed for all users of the machine, and the machine's policy does not "
              "allow it (HKLM\\SOFTWARE\\Policies\\orlune AllowSelfUpdate is not set)");
}

TEST(SelfUpdatePolicy, folders_compare_as_windows_paths) {
    struct Case {
        std::string_view program, recorded;
        bool same;
    };
    // Slashes and backslashes count as equal, ASCII letters match in either case and separators at
    // the end are ignored. An empty folder matches nothing: "\\" trimmed to nothing must not equal
    // an empty program folder.
    const std::vector<Case> cases = {
        {"C:\\Program Files\\orlune", "C:\\Program Files\\orlune\\", true}, // MSI's [INSTALLDIR]
        {"c:\\program files\\ORLUNE", "C:\\Program Files\\orlune", true},
        {"C:/Program Files/orlune", "C:\\Program Files\\orlune\\\\", true},
        {"C:\\Program Files\\orlune2", "C:\\Program Files\\orlune", false},
        {"C:\\Program Files", "C:\\Program Files\\orlune", false},
        {"C:\\Users\\a\\AppData\\Local\\Programs\\orlune", "C:\\Program Files\\orlune", false},
        {"C:\\Program Files\\orlune", "", false},
        {"", "\\", false},
        // Letters outside ASCII are compared as they are.
        {"C:\\Programme\\\xC3\xB6rlune", "C:\\Programme\\\xC3\x96rlune", false},
        {"C:\\Programme\\\xC3\xB6rlune", "c:\\programme\\\xC3\xB6rlune", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(same_windows_folder(c.program, c.recorded), c.same) << c.program << " | " << c.recorded;
}

TEST(SelfUpdatePolicy, the_arguments_after_the_program_name_pass_on_unchanged) {
    struct Case {
        std::string_view command_line, arguments;
    };
    // A quoted name ends at its closing quote, an unquoted one at the first blank. Only the blanks
    // right after the name are skipped, here a tab and two spaces; quotes and backslashes in the
    // rest are not interpreted. An unclosed quote takes the whole line as the name.
    const std::vector<Case> cases = {
        {"\"C:\\Program Files\\orlune\\orlune.exe\" orlune://clients/7 \"a b\"", "orlune://clients/7 \"a b\""},
        {"C:\\orlune\\orlune.exe\t  \"x\"\"y\" \\\"z", "\"x\"\"y\" \\\"z"}, // kept byte for byte
        {"orlune.exe", ""},
        {"\"C:\\Program Files\\orlune\\orlune.exe\"", ""},
        {"\"C:\\Program Files\\orlune\\orlune.exe\"next", "next"}, // the name ends at its quote
        {"\"unclosed name", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(arguments_after_program(c.command_line), c.arguments) << c.command_line;
}

} // namespace
} // namespace orlune::update
