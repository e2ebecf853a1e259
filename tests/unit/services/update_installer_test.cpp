// SPDX-License-Identifier: MIT
#include "services/update/installer.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "services/update/package.h"
#include "tests/support/update_fixture.h"

namespace orlune::update {
namespace {

using testing::list_files;
using testing::make_zip;
using testing::TempFolder;

// Enclosing and escaping are separate decisions: an empty argument, whitespace or a forward slash
// brings enclosing quotes, while an embedded quote alone just gains a backslash. The colon is not
// the trigger, since `C:\dir\` stays bare.
TEST(InstallerArguments, nsis_escaping) {
    struct Case {
        std::string_view argument;
        std::string_view escaped;
    };
    // Backslashes matter only where a quote follows. Before an embedded quote the run is doubled
    // and one more escapes the quote, so two become five in `two\\"quote`. At the end of an
    // enclosed argument the run is doubled too, otherwise it would escape the closing quote; `a\b`
    // stays as it is.
    for (const Case& c : std::initializer_list<Case>{
             {"plain", "plain"},
             {"", R"("")"},
             {"with space", R"("with space")"},
             {"tab\there", "\"tab\there\""},
             {"orlune://open/item", R"("orlune://open/item")"},
             {R"(quote"inside)", R"(quote\"inside)"},
             {R"(back\"quote)", R"(back\\\"quote)"},
             {R"(two\\"quote)", R"(two\\\\\"quote)"},
             {R"(C:\dir\)", R"(C:\dir\)"},          // not enclosed: trailing backslash kept
             {R"(C:\my dir\)", R"("C:\my dir\\")"}, // enclosed: trailing run doubled
             {R"(a b\\)", R"("a b\\\\")"},
             {R"(a\b)", R"(a\b)"},
         })
        EXPECT_EQ(escape_nsis_argument(c.argument), c.escaped) << c.argument;
}

// The result ends up inside the quoted LAUNCHAPPARGS="..." property, where a literal quote is
// written as two. Enclosing quotes therefore appear as `""`, and an embedded quote as four.
TEST(InstallerArguments, msi_escaping) {
    struct Case {
        std::string_view argument;
        std::string_view escaped;
    };
    // For an option with a leading dash and an equals sign, only the part after the first `=` is
    // enclosed: `--key=a=b c` keeps `--key=` outside. Without the dash (`k=a b`) or without the
    // equals sign (`-k a`) the whole argument is enclosed.
    for (const Case& c : std::initializer_list<Case>{
             {"", R"("""")"},
             {"plain", "plain"},
             {"orlune://open/item?id=1", "orlune://open/item?id=1"},
             {"with space", R"(""with space"")"},
             {R"(quote"inside)", R"(""quote""""inside"")"},
             {"-k=a b", R"(-k=""a b"")"},
             {"--key=a=b c", R"(--key=""a=b c"")"},
             {"-k a", R"(""-k a"")"},
             {"k=a b", R"(""k=a b"")"},
         })
        EXPECT_EQ(escape_msi_argument(c.argument), c.escaped) << c.argument;
}

// The first process argument is the program path and is dropped; the others are escaped and follow
// /ARGS. Extra installer arguments come last, which matters for `/D=`: NSIS expects it as the
// final parameter, without quotes.
TEST(InstallerArguments, nsis_command_per_install_mode) {
    const std::vector<std::string> args = {"C:\\orlune\\orlune.exe", "orlune://x", "a b"};
    const std::vector<std::string> extra = {"/D=C:\\Apps"};
    auto passive = nsis_command("C:/t/orlune-1.0.2-installer.exe", InstallMode::Passive, args, {});
    EXPECT_EQ(passive.program, "C:/t/orlune-1.0.2-installer.exe");
    EXPECT_EQ(passive.joined_args(), R"(/P /R /UPDATE /ARGS "orlune://x" "a b")");
    EXPECT_EQ(nsis_command("i.exe", InstallMode::Quiet, args, extra).args,
              (std::vector<std::string>{"/S", "/R", "/UPDATE", "/ARGS", "\"orlune://x\"", "\"a b\"",
                                        "/D=C:\\Apps"}));
    // BasicUi adds neither a mode switch nor /R. With just the program name in the list, /ARGS is
    // still written and nothing follows it.
    EXPECT_EQ(nsis_command("i.exe", InstallMode::BasicUi, {"prog"}, {}).joined_args(),
              "/UPDATE /ARGS");
}

// Extra arguments stand between /promptrestart and the AUTOLAUNCHAPP property. The launch
// arguments, minus the program name, are escaped one by one and joined with spaces into a single
// property.
TEST(InstallerArguments, msi_command_through_msiexec) {
    const std::vector<std::string> args = {"orlune.exe", "-k=a b", "plain"};
    auto command = msi_command("C:/t/setup.msi", InstallMode::Passive, args, {"REINSTALL=ALL"},
                               std::string("C:\\Windows"));
    EXPECT_EQ(command.program, "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(command.joined_args(),
              R"(/i "C:/t/setup.msi" /passive /promptrestart REINSTALL=ALL AUTOLAUNCHAPP=True )"
              R"(LAUNCHAPPARGS="-k=""a b"" plain")");
    auto quiet = msi_command("p.msi", InstallMode::Quiet, {"orlune.exe"}, {}, std::nullopt);
    // Without a Windows folder the bare program name is used, leaving the system to find it; with
    // one, the full System32 path is built.
    EXPECT_EQ(quiet.program, "msiexec.exe");
    EXPECT_EQ(quiet.joined_args(),
              R"(/i "p.msi" /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
    // Index 2 is the interface switch, after `/i` and the quoted package path.
    EXPECT_EQ(msi_command("p.msi", InstallMode::BasicUi, {"o"}, {}, std::nullopt).args[2], "/qb+");
}

TEST(Package, kinds_by_leading_bytes) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view bytes;
        std::optional<PackageKind> kind;
    };
    // Two bytes are enough for Nsis, but Msi needs its full eight-byte signature, so seven give no
    // kind. A zip signature may also sit behind a `PK00PK` prefix, and `PK\x01\x02` is not
    // accepted as a start. The `sv` suffix keeps the bytes after an embedded NUL, where conversion
    // from a plain literal would stop.
    for (const Case& c : std::initializer_list<Case>{
             {"MZ", PackageKind::Nsis},
             {"MZ\x90\x00rest"sv, PackageKind::Nsis},
             {"M", std::nullopt},
             {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, PackageKind::Msi},
             {"\xD0\xCF\x11\xE0\xA1\xB1\x1A"sv, std::nullopt},
             {"PK\x03\x04"sv, PackageKind::Zip},
             {"PK\x05\x06"sv, PackageKind::Zip},
             {"PK\x07\x08"sv, PackageKind::Zip},
             {"PK00PK\x03\x04"sv, PackageKind::Zip},
             {"PK\x01\x02"sv, std::nullopt},
             {"PK\x03"sv, std::nullopt},
             {"#!/bin/sh\n", std::nullopt},
             {"", std::nullopt},
         })
        EXPECT_EQ(detect_package_kind(c.bytes), c.kind);
}

// A bare installer has no file name of its own, so the name is built from the application name,
// the version and an extension that follows the detected kind.
TEST(Package, nsis_installer_is_written_under_its_release_name) {
    TempFolder temp;
    const std::string package = "MZ installer bytes";
    auto written = write_installer(package, temp.path(), "orlune", "1.0.2");
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(written->kind, PackageKind::Nsis);
    EXPECT_EQ(written->folder.parent_path(), temp.path());
    const std::string folder_name = written->folder.filename().string();
    EXPECT_TRUE(folder_name.starts_with("orlune-1.0.2-updater-")) << folder_name;
    // Six further characters follow the prefix; their content is left unchecked because it is not
    // fixed.
    EXPECT_EQ(folder_name.size(), std::string("orlune-1.0.2-updater-").size() + 6);
    EXPECT_EQ(written->file, written->folder / "orlune-1.0.2-installer.exe");
    EXPECT_EQ(testing::read_file(written->file), package);
    struct stat info {};
    ASSERT_EQ(::stat(written->folder.c_str(), &info), 0);
    // The mask removes the file type bits that st_mode also carries, leaving the permissions to
    // compare.
    EXPECT_EQ(info.st_mode & 0777, 0700u); // owner only
}

TEST(Package, msi_package_gets_the_msi_extension) {
    TempFolder temp;
    auto written =
        write_installer("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1msi", temp.path(), "orlune", "1.0.2");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->file.filename(), "orlune-1.0.2-installer.msi");
    EXPECT_EQ(written->kind, PackageKind::Msi);
}

TEST(Package, zip_holding_an_msi_yields_the_msiexec_command) {
    TempFolder temp;
    // The msi entry has just four of the eight signature bytes, so its kind must come from the
    // entry name. `other.exe.txt` shows that the final extension decides, not an `.exe` somewhere
    // in the name.
    const std::string archive = make_zip({{"readme.txt", "hello"},
                                          {"orlune_1.0.2_x64_en-US.msi", "\xD0\xCF\x11\xE0msi"},
                                          {"other.exe.txt", "no"}});
    auto written = write_installer(archive, temp.path(), "orlune", "1.0.2");
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(written->kind, PackageKind::Msi);
    EXPECT_EQ(written->file.filename(), "orlune_1.0.2_x64_en-US.msi");
    EXPECT_EQ(testing::read_file(written->file), "\xD0\xCF\x11\xE0msi");

    AvailableUpdate update;
    update.process_args = {"orlune.exe", "orlune://open/a b"};
    // The default settings supply the install mode, which the `/passive` in the expected text pins
    // down.
    const InstallerCommand command =
        msi_command(written->file, update.settings.install_mode, update.process_args, {},
                    std::string("C:\\Windows"));
    EXPECT_EQ(command.program, "C:\\Windows\\System32\\msiexec.exe");
    // Three quotes meet at each end of the argument: one delimits the property value and two are
    // the doubled enclosing quote.
    EXPECT_EQ(command.joined_args(), "/i \"" + path_to_utf8(written->file) +
                                         "\" /passive /promptrestart AUTOLAUNCHAPP=True "
                                         "LAUNCHAPPARGS=\"\"\"orlune://open/a b\"\"\"");
}

TEST(Package, zip_errors) {
    TempFolder temp;
    // Extension matching is case-sensitive: `setup.EXE` does not count as an installer, so the
    // archive is treated as holding none.
    auto without = write_installer(make_zip({{"readme.txt", "x"}, {"setup.EXE", "MZ"}}),
                                   temp.path(), "orlune", "1.0.2");
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error().message, "binary for the current target not found in the archive");

    // The start of the archive is intact, so it is still recognised as a zip and the failure comes
    // from reading it. The wording is left open; the message just must not be empty.
    std::string broken = make_zip({{"setup.exe", "MZ installer"}});
    broken.resize(broken.size() - 10); // cut into the central directory
    auto unreadable = write_installer(broken, temp.path(), "orlune", "1.0.2");
    ASSERT_FALSE(unreadable);
    EXPECT_FALSE(unreadable.error().message.empty());
}

// Not even an empty updater folder may remain, because list_files reports folders as well as
// files.
TEST(Package, unknown_kind_writes_nothing) {
    TempFolder temp;
    auto written = write_installer("just some text", temp.path(), "orlune", "1.0.2");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "invalid updater binary format");
    EXPECT_TRUE(list_files(temp.path()).empty());
}

TEST(Package, hostile_zip_entries_write_nothing_outside_the_folder) {
    TempFolder sandbox; // holds the extraction folder; nothing may land beside it
    const auto folder = sandbox.path() / "extract";
    std::filesystem::create_directory(folder);
    // The forms are a direct parent step, one hidden behind a subfolder, a backslash separator, an
    // absolute path, a drive letter, a file written through a link, and a link that itself bears
    // the installer name. The offending entry is last, so that `entries.back()` names it in a
    // failure.
    const std::vector<std::vector<testing::ZipEntry>> archives = {
        {{"setup.exe", "MZ"}, {"../escaped.exe", "MZ evil"}},
        {{"setup.exe", "MZ"}, {"sub/../../escaped.exe", "MZ evil"}},
        {{"setup.exe", "MZ"}, {"..\\escaped.exe", "MZ evil"}},
        {{"setup.exe", "MZ"}, {(sandbox.path() / "escaped.exe").string(), "MZ evil"}},
        {{"setup.exe", "MZ"}, {"C:/escaped.exe", "MZ evil"}},
        {{"link", "..", true}, {"link/escaped.exe", "MZ evil"}},
        {{"setup.exe", (sandbox.path() / "escaped.exe").string(), true}},
    };
    for (const auto& entries : archives) {
        auto extracted = extract_zip(make_zip(entries), folder);
        ASSERT_FALSE(extracted) << entries.back().name;
        EXPECT_TRUE(extracted.error().message.starts_with("refusing archive entry"))
            << extracted.error().message;
        // The listing is recursive, so this also proves that the harmless `setup.exe` placed
        // before a refused entry is not left in the extraction folder. The folder is therefore
        // still empty for the next archive.
        EXPECT_EQ(list_files(sandbox.path()), std::vector<std::string>{"extract"})
            << entries.back().name;
    }
    // Harmless relative forms stay inside.
    ASSERT_TRUE(extract_zip(make_zip({{"./a/./b.exe", "MZ"}, {"dir/", ""}}), folder));
    // The `.` parts are dropped, turning `./a/./b.exe` into `a/b.exe` with its parent created, and
    // a name ending in a slash becomes an empty folder.
    EXPECT_EQ(list_files(folder), (std::vector<std::string>{"a", "a/b.exe", "dir"}));
}

// `MZ` alone passes kind detection, so the error can only come from creating the folder below a
// missing parent.
TEST(Package, temp_folder_that_cannot_be_made_reports_the_system_error) {
    auto written = write_installer("MZ", "/nonexistent/orlune-test", "orlune", "1.0.2");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().message.find("No such file or directory"), std::string::npos)
        << written.error().message;
}

} // namespace
} // namespace orlune::update
