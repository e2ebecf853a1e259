// SPDX-License-Identifier: MIT
#include "services/deep_link/registration.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace orlune::deep_link_registration {
namespace {

namespace fs = std::filesystem;

// Gives an empty string when the file cannot be opened, so a launcher that was never written fails
// the searches below.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SchemeRegistration, exec_quotes_a_program_path_that_needs_it_and_passes_the_link_as_one_argument) {
    const struct {
        std::string_view path, exec;
    } cases[] = {
        // Bare where nothing needs quoting (xdg-open's generic launcher runs the first word).
        {"/usr/bin/orlune", "/usr/bin/orlune %u"},
        {"/home/u/orlune-1.0.2_x86-64+a=b,c@d/orlune", "/home/u/orlune-1.0.2_x86-64+a=b,c@d/orlune %u"},
        {"/o/100%/orlune", "/o/100%%/orlune %u"},
        {"/opt/my apps/orlune", R"("/opt/my apps/orlune" %u)"},
        {R"(/o/"q"/`b`/$HOME/a\b)", R"("/o/\"q\"/\`b\`/\$HOME/a\\b" %u)"},
        // Each reserved character alone is quoted.
        {"/o/a\tb", "\"/o/a\tb\" %u"},
        {"/o/it's", R"("/o/it's" %u)"},
        {"/o/a>b", R"("/o/a>b" %u)"},
        {"/o/a<b", R"("/o/a<b" %u)"},
        {"/o/~u", R"("/o/~u" %u)"},
        {"/o/a|b", R"("/o/a|b" %u)"},
        {"/o/a&b", R"("/o/a&b" %u)"},
        {"/o/a;b", R"("/o/a;b" %u)"},
        {"/o/a*b", R"("/o/a*b" %u)"},
        {"/o/a?b", R"("/o/a?b" %u)"},
        {"/o/a#b", R"("/o/a#b" %u)"},
        {"/o/(a)", R"x("/o/(a)" %u)x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exec_command(c.path), c.exec) << c.path;
}

TEST(SchemeRegistration, launcher_text_names_the_program_its_icon_and_the_scheme_types) {
    DesktopEntry entry{.name = "orlune",
                       .program_path = "/opt/my apps/orlune",
                       .icon_path = "/home/u/.local/share/icons/hicolor/16x16/apps/io.orlune.desktop.png",
                       .schemes = {"orlune"},
                       .hidden = true};
    EXPECT_EQ(desktop_entry_text(entry),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=orlune\n"
              "Exec=\"/opt/my apps/orlune\" %u\n"
              "Icon=/home/u/.local/share/icons/hicolor/16x16/apps/io.orlune.desktop.png\n"
              "Terminal=false\n"
              "NoDisplay=true\n"
              "MimeType=x-scheme-handler/orlune;\n");

    // Shown in menus beside an installed launcher; key-file escapes on top of the quoting.
    entry.hidden = false;
    // An empty icon path leaves out the whole Icon line, just as hidden = false leaves out
    // NoDisplay.
    entry.icon_path.clear();
    // Two layers of escaping apply in turn. Quoting turns the one backslash into two, and the
    // key-file escape doubles each of those to four. The line break becomes a backslash and an n,
    // so it cannot start a new line in the file.
    entry.program_path = "/o/a\\b\nc";
    entry.schemes = {"orlune", "orlune-dev"};
    EXPECT_EQ(desktop_entry_text(entry),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=orlune\n"
              "Exec=\"/o/a\\\\\\\\b\\nc\" %u\n"
              "Terminal=false\n"
              "MimeType=x-scheme-handler/orlune;x-scheme-handler/orlune-dev;\n");
}

TEST(SchemeRegistration, launch_link_is_the_only_argument_when_it_is_a_link_of_a_configured_scheme) {
    const std::vector<std::string> schemes = {"orlune"};
    const struct {
        std::vector<std::string> arguments;
        std::optional<std::string> link;
    } cases[] = {
        {{"/usr/bin/orlune", "orlune://clients/7"}, "orlune://clients/7"},
        {{"/usr/bin/orlune", "ORLUNE://Clients/7?x#f"}, "orlune://Clients/7?x#f"},
        {{"/usr/bin/orlune", "orlune:settings"}, "orlune:settings"},
        {{"/usr/bin/orlune"}, std::nullopt},
        {{"/usr/bin/orlune", "orlune://a", "orlune://b"}, std::nullopt}, // more than one argument
        {{"/usr/bin/orlune", "https://app.orlune.io/x"}, std::nullopt},
        {{"/usr/bin/orlune", "orlune://[bad"}, std::nullopt},
        {{"/usr/bin/orlune", "--flag"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(launch_link(c.arguments, schemes), c.link) << testing::PrintToString(c.arguments);
}

// GLib reads the XDG folders once per process: every test below shares one home, set before
// anything asks GLib.
class SchemeRegistrationFiles : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // A writable array, because mkdtemp puts the chosen name in place of the X characters.
        char pattern[] = "/tmp/orlune-scheme-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        s_home = pattern;
        // Only the data and config folders are made. The system folder is named in XDG_DATA_DIRS
        // but does not exist until a test creates it, which also keeps launchers installed on this
        // machine out of the tests.
        fs::create_directories(s_home / "data");
        fs::create_directories(s_home / "config");
        ::setenv("HOME", s_home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (s_home / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (s_home / "config").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (s_home / "system").c_str(), 1);
    }
    static void TearDownTestSuite() {
        std::error_code ignored; // the desktop database tool may still be writing there
        // The overload with an error code does not throw, so a file that appears during the
        // removal cannot fail the suite.
        fs::remove_all(s_home, ignored);
    }

    static Registration registration(std::string program) {
        // Static, so the pixels are still there after the function returns. They are four RGBA
        // pixels, the last one fully transparent, and the 2 by 2 size decides the icon folder
        // "2x2" checked below.
        static const std::uint8_t pixels[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255,
                                                       0, 0, 255, 255, 9, 9, 9, 0};
        return {.identifier = "io.orlune.test.desktop",
                .product_name = "orlune",
                .schemes = {"orlune"},
                .icon = {.width = 2, .height = 2, .rgba = pixels},
                .program_path = std::move(program)};
    }
    /// An executable at `relative` under the test's home (the system refuses a launcher whose
    /// program does not exist).
    static std::string program_at(const std::string& relative) {
        const fs::path path = s_home / relative;
        fs::create_directories(path.parent_path());
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the permissions change.
        std::ofstream(path) << "#!/bin/sh\n";
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }
    /// Registers `program`; the failure's text when it fails.
    static std::string registered(std::string program) {
        // Returns the message instead of a flag, so that comparing with "" prints the reason when
        // a registration fails.
        const auto done = register_schemes(registration(std::move(program)));
        return done ? "" : done.error().message;
    }
    // The name ends in ".desktop.desktop" because the identifier already ends in ".desktop" and
    // the launcher suffix is added to it.
    static fs::path launcher() { return s_home / "data/applications/io.orlune.test.desktop.desktop"; }

    static inline fs::path s_home;
};

TEST_F(SchemeRegistrationFiles, writes_the_launcher_makes_it_the_default_handler_and_repoints_a_moved_program) {
    const std::string first_place = program_at("first place/orlune");
    ASSERT_EQ(registered(first_place), "");
    std::string text = read_file(launcher());
    EXPECT_NE(text.find("Exec=\"" + first_place + "\" %u\n"), std::string::npos) << text;
    EXPECT_NE(text.find("MimeType=x-scheme-handler/orlune;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("NoDisplay=true\n"), std::string::npos) << text;
    const fs::path icon = s_home / "data/icons/hicolor/2x2/apps/io.orlune.test.desktop.png";
    EXPECT_NE(text.find("Icon=" + icon.string() + "\n"), std::string::npos) << text;
    EXPECT_EQ(read_file(icon).substr(0, 8), "\x89PNG\r\n\x1a\n");

    const std::string mimeapps = read_file(s_home / "config/mimeapps.list");
    const auto defaults = mimeapps.find("[Default Applications]");
    ASSERT_NE(defaults, std::string::npos) << mimeapps;
    EXPECT_NE(mimeapps.find("x-scheme-handler/orlune=io.orlune.test.desktop.desktop", defaults),
              std::string::npos)
        << mimeapps;

    // The program moved: its next start points the scheme at the new place.
    const std::string second_place = program_at("second/orlune");
    ASSERT_EQ(registered(second_place), "");
    text = read_file(launcher());
    EXPECT_NE(text.find("Exec=" + exec_command(second_place) + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("first place"), std::string::npos) << text;
}

TEST_F(SchemeRegistrationFiles, an_installed_launcher_stays_visible) {
    fs::create_directories(s_home / "system/applications");
    // The file holds nothing but a heading: having the expected name in an applications folder is
    // enough to count as installed.
    std::ofstream(s_home / "system/applications/io.orlune.test.desktop.desktop") << "[Desktop Entry]\n";
    // The first folder does not exist, so the search has to pass over it and go on to the next.
    const std::vector<fs::path> folders = {s_home / "none", s_home / "system"};
    EXPECT_TRUE(installed_launcher_exists("io.orlune.test.desktop", folders));
    EXPECT_FALSE(installed_launcher_exists("io.orlune.other.desktop", folders));

    ASSERT_EQ(registered(program_at("bin/orlune")), "");
    // A launcher in the user's data folder takes the place of a system one with the same file
    // name. Hiding it would therefore remove the installed program from the menus.
    EXPECT_EQ(read_file(launcher()).find("NoDisplay"), std::string::npos);
    // The home is shared by the whole suite; if this folder stayed, later registrations would
    // leave out NoDisplay and the first test would fail on a repeated run.
    fs::remove_all(s_home / "system");
}

TEST_F(SchemeRegistrationFiles, the_packaged_program_makes_its_packages_launcher_the_handler) {
    // The package's launcher names the program by its bare name, found in PATH. It is there
    // before the program first runs, as a package's is (GLib reads the system's launchers once
    // and notices new ones only later, on a thread of its own).
    const fs::path installed = s_home / "system/applications/io.orlune.test.desktop.desktop";
    fs::create_directories(installed.parent_path());
    std::ofstream(installed) << "[Desktop Entry]\nType=Application\nName=orlune\n"
                                "Exec=orlune-packaged %u\nMimeType=x-scheme-handler/orlune;\n";
    // An earlier start, when PATH did not lead to it, left a per-user launcher of the same name,
    // which would shadow the package's.
    const std::string program = program_at("usr/bin/orlune-packaged");
    ASSERT_EQ(registered(program), "");
    ASSERT_TRUE(fs::exists(launcher()));

    const std::string path = std::getenv("PATH");
    ::setenv("PATH", ((s_home / "usr/bin").string() + ":" + path).c_str(), 1);
    const std::string failure = registered(program);
    // Another program (say, an AppImage of it) still gets a per-user launcher of its own.
    const std::string other = registered(program_at("elsewhere/orlune"));
    const bool other_wrote_launcher = fs::exists(launcher());
    ::setenv("PATH", path.c_str(), 1);
    fs::remove_all(s_home / "system");

    EXPECT_EQ(failure, "");
    EXPECT_EQ(other, "");
    EXPECT_TRUE(other_wrote_launcher);
    const std::string mimeapps = read_file(s_home / "config/mimeapps.list");
    EXPECT_NE(mimeapps.find("x-scheme-handler/orlune=io.orlune.test.desktop.desktop"), std::string::npos)
        << mimeapps;
}

TEST_F(SchemeRegistrationFiles, the_packaged_program_leaves_no_per_user_launcher) {
    const std::string program = program_at("usr/bin/orlune-packaged");
    ASSERT_EQ(registered(program), "");
    const fs::path installed = s_home / "system/applications/io.orlune.test.desktop.desktop";
    fs::create_directories(installed.parent_path());
    std::ofstream(installed) << "[Desktop Entry]\nType=Application\nName=orlune\n"
                                "Exec=\"" << program << "\" %u\nMimeType=x-scheme-handler/orlune;\n";
    const std::string failure = registered(program);
    const bool per_user_left = fs::exists(launcher());
    fs::remove_all(s_home / "system");
    EXPECT_EQ(failure, "");
    EXPECT_FALSE(per_user_left);
}

TEST_F(SchemeRegistrationFiles, a_foreign_appimage_in_the_environment_is_not_registered) {
    // Inherited from another AppImage program that started this one: its image and its mount,
    // which this executable does not lie in.
    const std::string foreign = program_at("other/Other.AppImage");
    fs::create_directories(s_home / "other-mount/usr/bin");
    ::setenv("APPIMAGE", foreign.c_str(), 1);
    ::setenv("APPDIR", (s_home / "other-mount").c_str(), 1);
    const std::string failure = registered("");
    ::unsetenv("APPIMAGE");
    ::unsetenv("APPDIR");
    ASSERT_EQ(failure, "");
    const std::string text = read_file(launcher());
    EXPECT_EQ(text.find(foreign), std::string::npos) << text;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_NE(text.find("Exec=" + exec_command(self.string()) + "\n"), std::string::npos) << text;
}

TEST_F(SchemeRegistrationFiles, a_launcher_folder_that_cannot_be_made_fails_naming_it) {
    // Moved aside rather than removed: the desktop database tool may still be writing in it.
    const fs::path applications = s_home / "data/applications";
    // Makes the folder in case this test runs alone, since the rename below needs something to
    // move.
    fs::create_directories(applications);
    fs::rename(applications, s_home / "data/applications.aside");
    // An ordinary file with the folder's name makes creating the folder fail whatever rights the
    // user has.
    std::ofstream(applications) << "a file in the way";
    const std::string failure = registered(program_at("bin/orlune"));
    // The file has to go first, because a folder cannot be renamed onto an existing file. Both
    // steps come before the check so that the shared home is back in order.
    fs::remove(applications);
    fs::rename(s_home / "data/applications.aside", applications);
    EXPECT_NE(failure.find(applications.string()), std::string::npos) << failure;
}

} // namespace
} // namespace orlune::deep_link_registration
