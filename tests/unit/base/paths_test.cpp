// SPDX-License-Identifier: MIT
#include "base/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace orlune::paths {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(Paths, follow_the_xdg_variables_and_their_defaults) {
    ScopedEnv home("HOME", "/home/tester");
    ScopedEnv state("XDG_STATE_HOME", "/tmp/state");
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    ScopedEnv data("XDG_DATA_HOME", "relative/ignored"); // relative values are invalid
    ScopedEnv cache("XDG_CACHE_HOME", "");

    EXPECT_EQ(*user_folder(UserFolder::State), "/tmp/state");
    EXPECT_EQ(*user_folder(UserFolder::Config), "/home/tester/.config");
    EXPECT_EQ(*user_folder(UserFolder::Data), "/home/tester/.local/share");
    EXPECT_EQ(*user_folder(UserFolder::Cache), "/home/tester/.cache");
    EXPECT_EQ(*app_folder(UserFolder::Config, "io.orlune.desktop"),
              "/home/tester/.config/io.orlune.desktop");
    EXPECT_EQ(*log_folder("io.orlune.desktop"), "/tmp/state/io.orlune.desktop/logs");
}

// An AppImage runs its program from the image's mount ($APPDIR); $APPIMAGE names the image file
// the updater replaces. Only a program inside the mount may trust $APPIMAGE: the variables are
// inherited by every process such a program starts.
TEST(Paths, appimage_is_trusted_only_from_inside_its_mount) {
    namespace fs = std::filesystem;
    const fs::path root =
        fs::temp_directory_path() / ("orlune-appimage-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "mount/usr/bin");
    fs::create_directories(root / "mount-other/usr/bin");
    fs::create_directories(root / "elsewhere");
    fs::create_symlink(root / "mount", root / "link-to-mount");
    const fs::path inside = root / "mount/usr/bin/orlune";
    const std::string image = (root / "orlune.AppImage").string();
    const std::string mount = (root / "mount").string();
    struct Case {
        const char* name;
        const char* image;
        std::string mount;
        fs::path executable;
        bool trusted;
    };
    const Case cases[] = {
        {"program inside the mount", image.c_str(), mount, inside, true},
        {"mount named through a link", image.c_str(), (root / "link-to-mount").string(), inside,
         true},
        {"mount with a trailing slash", image.c_str(), mount + "/", inside, true},
        {"program outside the mount", image.c_str(), mount, root / "elsewhere/orlune", false},
        {"mount whose name is a prefix of the program's folder", image.c_str(), mount,
         root / "mount-other/usr/bin/orlune", false},
        {"program climbing out of the mount", image.c_str(), mount,
         root / "mount/../elsewhere/orlune", false},
        {"the mount itself", image.c_str(), mount, root / "mount", false},
        {"no mount", image.c_str(), "", inside, false},
        {"no image", "", mount, inside, false},
        {"image unset", nullptr, mount, inside, false},
    };
    for (const Case& c : cases) {
        const auto found =
            appimage_of(c.image, c.mount.empty() ? nullptr : c.mount.c_str(), c.executable);
        EXPECT_EQ(found.has_value(), c.trusted) << c.name;
        if (found) {
            EXPECT_EQ(*found, fs::path(image)) << c.name;
        }
    }
    fs::remove_all(root);
}

} // namespace
} // namespace orlune::paths
