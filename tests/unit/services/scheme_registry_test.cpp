// SPDX-License-Identifier: MIT
// What the Windows registration writes, decided without the registry (runs on both platforms).
#include "services/deep_link/registration.h"

#include <gtest/gtest.h>

namespace orlune::deep_link_registration {
namespace {

// These tests pin two pure functions behind the registration of a URL scheme: one lists the
// registry entries to write, the other turns the program path as the system reports it into the
// form that is stored. Both work on plain strings, so expected results are written out as literals
// and compared whole. The second test is a table in which each row pairs an input path with its
// stored form, and an unchanged path means that the prefix had to stay.
TEST(SchemeRegistry, three_keys_four_values_with_the_program_path_quoted_in_the_command) {
    // An empty name stands for a key's default value, and the value named URL Protocol marks the
    // key as a scheme although its data is empty. The first key therefore appears twice, and the
    // vector comparison also fixes the order.
    const std::vector<RegistryValue> expected = {
        {R"(Software\Classes\orlune)", "", "URL:io.orlune.desktop protocol"},
        {R"(Software\Classes\orlune)", "URL Protocol", ""},
        {R"(Software\Classes\orlune\DefaultIcon)", "", R"(C:\Program Files\orlune\orlune.exe,0)"},
        {R"(Software\Classes\orlune\shell\open\command)", "",
         R"("C:\Program Files\orlune\orlune.exe" "%1")"},
    };
    EXPECT_EQ(scheme_registry_values("orlune", "io.orlune.desktop",
                                     R"(C:\Program Files\orlune\orlune.exe)"),
              expected);
}

TEST(SchemeRegistry, extended_length_prefix_is_dropped_only_where_the_path_means_the_same_without) {
    // Sized so that the limit falls between two rows: without the prefix, 3 units for the drive,
    // 250 for this name and 7 for \oo.exe make 260, and the prefix goes. With \ooo.exe it is 261,
    // and the prefix stays.
    const std::string long_name(250, 'a');
    const struct {
        std::string reported, written;
    } cases[] = {
        {R"(C:\Program Files\orlune\orlune.exe)", R"(C:\Program Files\orlune\orlune.exe)"},
        {R"(\\?\C:\Program Files\orlune\orlune.exe)", R"(C:\Program Files\orlune\orlune.exe)"},
        {R"(\\?\d:\x\orlune.exe)", R"(d:\x\orlune.exe)"},
        {"\\\\?\\C:\\caf\xc3\xa9\\orlune.exe", "C:\\caf\xc3\xa9\\orlune.exe"},
        // Not a drive-letter path: as reported.
        {R"(\\?\UNC\server\share\orlune.exe)", R"(\\?\UNC\server\share\orlune.exe)"},
        {R"(\\?\Volume{1b3b}\orlune.exe)", R"(\\?\Volume{1b3b}\orlune.exe)"},
        {R"(\\?\C:)", R"(\\?\C:)"},
        // Reserved device names, with or without an extension, in any case.
        {R"(\\?\C:\con\orlune.exe)", R"(\\?\C:\con\orlune.exe)"},
        {R"(\\?\C:\x\NUL.exe)", R"(\\?\C:\x\NUL.exe)"},
        {R"(\\?\C:\Com7\orlune.exe)", R"(\\?\C:\Com7\orlune.exe)"},
        {R"(\\?\C:\lpt1 .txt\orlune.exe)", R"(\\?\C:\lpt1 .txt\orlune.exe)"},
        {R"(\\?\C:\console\com10\orlune.exe)", R"(C:\console\com10\orlune.exe)"},
        // A component ending in a space or a dot, an empty one, reserved or control characters.
        {R"(\\?\C:\dir \orlune.exe)", R"(\\?\C:\dir \orlune.exe)"},
        {R"(\\?\C:\dir.\orlune.exe)", R"(\\?\C:\dir.\orlune.exe)"},
        {R"(\\?\C:\..\orlune.exe)", R"(\\?\C:\..\orlune.exe)"},
        {R"(\\?\C:\a\\orlune.exe)", R"(\\?\C:\a\\orlune.exe)"},
        {R"(\\?\C:\a\orlune.exe\)", R"(\\?\C:\a\orlune.exe\)"},
        {R"(\\?\C:\a?b\orlune.exe)", R"(\\?\C:\a?b\orlune.exe)"},
        {R"(\\?\C:\a/b\orlune.exe)", R"(\\?\C:\a/b\orlune.exe)"},
        {R"(\\?\C:\a:b\orlune.exe)", R"(\\?\C:\a:b\orlune.exe)"},
        {"\\\\?\\C:\\a\tb\\orlune.exe", "\\\\?\\C:\\a\tb\\orlune.exe"},
        // 260 UTF-16 units at most; a character above U+FFFF counts twice.
        {R"(\\?\C:\)" + long_name + R"(\oo.exe)", R"(C:\)" + long_name + R"(\oo.exe)"},
        {R"(\\?\C:\)" + long_name + R"(\ooo.exe)", R"(\\?\C:\)" + long_name + R"(\ooo.exe)"},
        {R"(\\?\C:\)" + long_name + "\\\xf0\x9f\x98\x80.exe",
         "C:\\" + long_name + "\\\xf0\x9f\x98\x80.exe"},
        {R"(\\?\C:\)" + long_name + "\\\xf0\x9f\x98\x80x.exe",
         R"(\\?\C:\)" + long_name + "\\\xf0\x9f\x98\x80x.exe"},
    };
    // The reported path is printed on a mismatch, because the rows have no names.
    for (const auto& c : cases)
        EXPECT_EQ(registry_program_path(c.reported), c.written) << c.reported;
}

} // namespace
} // namespace orlune::deep_link_registration
