// SPDX-License-Identifier: MIT
#include "base/paths.h"

#include <cstdlib>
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

} // namespace
} // namespace orlune::paths
