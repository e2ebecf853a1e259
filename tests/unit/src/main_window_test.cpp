// SPDX-License-Identifier: MIT
#include "src/window/main_window.h"

#include <gtest/gtest.h>

namespace orlune::window {
namespace {

// Trailing slashes of the base are dropped before the path is joined, so a base with none, one or
// two gives the same address.
TEST(MainWindow, entry_url_has_exactly_one_slash_before_login) {
    for (std::string_view base : {"https://app.example.test", "https://app.example.test/",
                                  "https://app.example.test//"})
        EXPECT_EQ(app_url("/login", base), "https://app.example.test/login") << base;
}

} // namespace
} // namespace orlune::window
